// The program of the build's layering check: it does nothing, but links every object of one
// folder's library with the libraries that folder may use (see CMakeLists.txt).
int main()
{
    return 0;
}

#include "platform/SecretFile.h"

#include <cstdio>
#include <io.h>
#include <memory>
#include <string>

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include "platform/RegularFile.h"

namespace platform
{

namespace
{

// Tries at an unused temporary name before giving up (each clash is a new random name).
constexpr int kTempNameTries = 4;
// The largest buffer one WriteFile or DPAPI call takes (a DWORD length).
constexpr std::size_t kMaxDwordLength = 0xFFFFFFFFu;

std::string Reason(const char* step, const std::string& path, DWORD code)
{
    return std::string(step) + " " + path + " (error " + std::to_string(code) + ")";
}

struct CloseHandleDeleter
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using HandlePtr = std::unique_ptr<void, CloseHandleDeleter>;

// Frees what DPAPI allocated, after wiping it (it may be the clear secret).
struct LocalBlob
{
    DATA_BLOB blob{};
    ~LocalBlob()
    {
        if (blob.pbData != nullptr)
        {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

bool IsMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// A symbolic link or junction (a reparse point) or a folder in the target's place is left
// alone: replacing it would hide whatever someone meant by putting it there.
bool TargetReplaceable(const std::string& path, std::string& error)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD code = ::GetLastError();
        if (IsMissing(code))
            return true;
        error = Reason("cannot inspect", path, code);
        return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    {
        error = "refused to replace " + path + ": it is a link or not a regular file";
        return false;
    }
    return true;
}

// Creates a new file beside the target under a random name. CREATE_NEW never opens anything
// already there, and FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
HandlePtr CreateTempBeside(const std::string& path, std::string& temp, std::string& error)
{
    for (int attempt = 0; attempt < kTempNameTries; ++attempt)
    {
        if (!RandomNameBeside(path, temp))
        {
            error = "cannot make a temporary name for " + path;
            return nullptr;
        }
        HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return HandlePtr(file);
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
        {
            error = Reason("cannot create", temp, code);
            return nullptr;
        }
    }
    error = "cannot create a temporary file beside " + path;
    return nullptr;
}

} // namespace

bool ReadSecretFile(const std::string& path, std::string& content, bool& missing,
                    std::string& error)
{
    content.clear();
    missing = false;
    // Refuses reparse points, folders, pipes and devices on the open handle.
    FilePtr file = OpenRegularFile(path, FileAccess::Read, error);
    if (!file)
    {
        missing = ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
                  IsMissing(::GetLastError());
        return false;
    }
    bool tooLarge = false;
    return ReadAtMost(file.get(), path, kMaxSecretFileBytes, content, tooLarge, error);
}

bool WriteSecretFile(const std::string& path, std::string_view content, std::string& error)
{
    if (content.size() > kMaxDwordLength)
    {
        error = "cannot write " + path + ": too long";
        return false;
    }
    if (!TargetReplaceable(path, error))
        return false;
    std::string temp;
    HandlePtr file = CreateTempBeside(path, temp, error);
    if (!file)
        return false;
    // The data is on the disk before the move makes it the file, so a power cut finds the old
    // secret or the new one, never an empty file.
    DWORD written = 0;
    const bool ok = ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()),
                                &written, nullptr) &&
                    written == content.size() && ::FlushFileBuffers(file.get());
    const DWORD code = ::GetLastError();
    file.reset();
    if (!ok)
    {
        error = Reason("cannot write", temp, code);
        ::DeleteFileA(temp.c_str());
        return false;
    }
    // Checked again just before the move; a link swapped in after this check is replaced itself
    // (the move does not follow it), so what it points to is untouched.
    if (!TargetReplaceable(path, error))
    {
        ::DeleteFileA(temp.c_str());
        return false;
    }
    if (!::MoveFileExA(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        error = Reason("cannot replace", path, ::GetLastError());
        ::DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

bool MakePrivateDirectory(const std::string& path, std::string& error)
{
    // The new folder takes the rights of the folder it is made in (the user's own data folder).
    if (::CreateDirectoryA(path.c_str(), nullptr))
        return true;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS)
    {
        error = Reason("cannot create", path, code);
        return false;
    }
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        error = Reason("cannot inspect", path, ::GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        error = "refused to use " + path + ": it is a link, not a folder";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        error = "refused to use " + path + ": it is not a folder";
        return false;
    }
    return true;
}

bool SealForUser(std::string_view secret, std::string& sealed, std::string& error)
{
    sealed.clear();
    if (secret.size() > kMaxDwordLength)
    {
        error = "the secret is too long to seal";
        return false;
    }
    DATA_BLOB in{static_cast<DWORD>(secret.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    LocalBlob out;
    // No prompt: the program may run without anyone at the screen.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob))
    {
        error =
            "cannot seal the secret for this user (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    sealed.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

bool UnsealForUser(std::string_view sealed, std::string& secret, std::string& error)
{
    secret.clear();
    if (sealed.size() > kMaxDwordLength)
    {
        error = "the sealed secret is too long";
        return false;
    }
    DATA_BLOB in{static_cast<DWORD>(sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob))
    {
        // Sealed by another user or on another machine, or damaged.
        error = "cannot unseal the secret: it was not sealed by this user on this machine "
                "(error " +
                std::to_string(::GetLastError()) + ")";
        return false;
    }
    secret.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

bool SealsSecrets()
{
    return true;
}

bool SecureRandomBytes(std::size_t count, std::string& bytes)
{
    bytes.assign(count, '\0');
    if (count == 0)
        return true;
    if (count > kMaxDwordLength || !BCRYPT_SUCCESS(::BCryptGenRandom(
                                       nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                       static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    {
        bytes.clear();
        return false;
    }
    return true;
}

bool IsOpenToOthers(const std::string&)
{
    return false;
}

} // namespace platform

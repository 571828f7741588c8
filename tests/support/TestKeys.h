#pragma once

#include <string>

namespace testsupport
{

// The folder of the keys tests/support/make-test-keys.sh makes, ending with '/': the one
// named by SEND_TEST_KEY_DIR (the Windows leg makes it on the host before Wine starts), or on
// POSIX one made now with the openssl command. Empty when there is none.
std::string TestKeyDir();

} // namespace testsupport

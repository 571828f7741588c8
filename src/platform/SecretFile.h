#pragma once

// Files that hold secrets (an OAuth refresh token): readable by their owner alone, never
// reached through a symbolic link, replaced whole.

#include <string>
#include <string_view>

namespace platform
{

// Reads a secret file. A symbolic link (on Windows a reparse point) or anything else that is
// not a regular file is refused, as is a file larger than kMaxSecretFileBytes. False with the
// reason in `error`; `missing` tells a file that does not exist from one that was refused.
inline constexpr std::size_t kMaxSecretFileBytes = 64 * 1024;
bool ReadSecretFile(const std::string& path, std::string& content, bool& missing,
                    std::string& error);

// Replaces the file atomically with `content`: a new file is created exclusively beside it,
// readable and writable by the owner alone (POSIX mode 0600; on Windows with the usual
// owner's rights), written, synced and renamed over the target, and the folder synced. A
// symbolic link or anything else that is not a regular file in the target's place is refused
// and left untouched. False with the reason in `error`.
bool WriteSecretFile(const std::string& path, std::string_view content, std::string& error);

// Whether others than the owner have any right to the file or folder (POSIX: a group or other
// permission bit); false when it is missing, and on Windows, where the folder of the user's
// profile guards it.
bool IsOpenToOthers(const std::string& path);

// Makes the folder when it is missing (POSIX mode 0700). A symbolic link or a file in its place
// is refused. False with the reason in `error`.
bool MakePrivateDirectory(const std::string& path, std::string& error);

// Seals a secret for the current user of this machine (DPAPI's CryptProtectData on Windows),
// so that a copy of the file is of no use elsewhere. On POSIX the file's owner-only mode is
// the protection and the text is returned as it is. False with the reason in `error`.
bool SealForUser(std::string_view secret, std::string& sealed, std::string& error);
bool UnsealForUser(std::string_view sealed, std::string& secret, std::string& error);
// Whether SealForUser changes the text (Windows), for the store's format.
bool SealsSecrets();

// A new name beside `path` for a temporary file ("<path>.tmp-" and 16 random hex digits), which
// nobody can guess ahead; false when the random source fails.
bool RandomNameBeside(const std::string& path, std::string& name);

// `count` bytes from the system's cryptographic random source; false when it fails.
bool SecureRandomBytes(std::size_t count, std::string& bytes);

} // namespace platform

#pragma once

#include <string>

namespace platform
{

// Moves a file to a new name, never replacing an existing target. False (and nothing
// changed) when the source is missing, the target exists or the move is refused.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Deletes a file; false when it is missing or cannot be deleted.
bool RemoveFile(const std::string& path);

// Replaces the file's contents so that a crash at any moment leaves either the old or
// the new file, never a mix: the data goes to a temporary file beside the target, is
// flushed to the disk and renamed over the target. A new file gets the usual permissions.
// False with the reason in `error` when any step fails; the target is then unchanged.
bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error);

} // namespace platform

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform
{

// Moves a file to a new name, never replacing an existing target. False (and nothing
// changed) when the source is missing, the target exists or the move is refused.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Deletes a file; false when it is missing or cannot be deleted.
bool RemoveFile(const std::string& path);

// How far a replacement is carried before ReplaceFileAtomically returns.
enum class ReplaceDurability
{
    // The new contents and the rename are on the disk: a power cut right after the call
    // still finds the new file. Costs two disk syncs (about a millisecond or more).
    Durable,
    // The rename is done but not waited for on the disk: a crash or kill of the program
    // still leaves the old or the new file whole, a power cut may bring back the old one.
    // For state that is rewritten often and can be rebuilt, such as progress counters. On
    // POSIX it keeps a swap file "<path>.swap" beside the target, which the next durable
    // replacement removes.
    Atomic,
};

// Cuts an open file back to `size` bytes, its length before a write that failed part way (a
// full disk), so that the file holds no torn piece of it. False when the system refuses.
bool CutBackOpenFile(std::FILE* file, std::uint64_t size);

// Replaces the file's contents so that a crash at any moment leaves either the old or
// the new file, never a mix: the data goes to a temporary file beside the target and is
// renamed over the target (flushed to the disk first when durable). A new file gets the
// usual permissions. False with the reason in `error` when any step fails; the target is
// then unchanged and nothing is left beside it (neither the temporary file nor a swap file).
bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& error,
                           ReplaceDurability durability = ReplaceDurability::Durable);

} // namespace platform

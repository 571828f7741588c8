#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recipients/RecipientFile.h"

// The send run's view of the job's recipient status file: built once from the pending
// members, counted when the job resumes, then walked pass by pass with a mark for every
// delivery. Every failure comes with the system's reason.
class IStatusFile
{
public:
    virtual ~IStatusFile() = default;

    // Where the file lives, for the messages that name it.
    virtual const std::string& Path() const = 0;

    // The text of a new file, to be made line by line and handed to Write: one kept whole, or
    // one whose lines go to the new file as they come (see CRecipientStatusFile).
    virtual StatusFileText NewText() { return {}; }
    // Writes the file whole: the pending lines of the text. False with the reason.
    virtual bool Write(const StatusFileText& text, std::string& error) = 0;
    // Counts its recipients and those already delivered. False with the reason; `missing`
    // tells a file that is not there from one that cannot be read.
    virtual bool Count(int& recipients, int& delivered, bool& missing, std::string& error) = 0;

    // A pending recipient handed out by the walk: its address and which line to mark.
    struct PendingLine
    {
        std::string address;
        std::uint64_t line = 0;
    };

    // Opens it for a pass's walk, at its start. False with the reason.
    virtual bool Open(std::string& error) = 0;
    // The next pending recipient; false at the end of the file.
    virtual bool NextPending(PendingLine& pending) = 0;
    // Marks a recipient the walk handed out as delivered, in any order (parallel connections
    // end their deliveries in their own order), from several threads at once and while
    // another thread walks on. False with the reason when the mark did not land.
    virtual bool MarkDelivered(const PendingLine& pending, std::string& error) = 0;
    // Ends the walk with every mark on the disk. False with the reason when the last marks
    // could not be synced.
    virtual bool Close(std::string& error) = 0;
};

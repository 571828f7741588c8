#pragma once

#include <string>

#include "app/IStatusFile.h"

// What the session desk asks of the send run it serves: the run's stop, its counters and their
// view, the status file, the member table and the job file's saves. Every call is made under
// the run's lock, which the desk holds for it, but those said to go without it: the status file
// and the member table keep one writer at a time with locks of their own.
class IRunRecords
{
public:
    // The captions of the boxes in which StopRun says why the run stopped.
    static constexpr const char* kCaptionError = "Error";
    static constexpr const char* kCaptionStopped = "Stopped";
    static constexpr const char* kCaptionSignIn = "Sign-in needed";

    virtual ~IRunRecords() = default;

    // Whether the run stopped short of its work (or paused for the day).
    virtual bool Stopped() const = 0;
    // Ends the run short of its work: the reason is shown now and logged as the run's last line.
    virtual void StopRun(int exitCode, const std::string& reason, const char* caption) = 0;
    // Ends the run for today; `reason` says when it may go on.
    virtual void Pause(const std::string& reason) = 0;

    // Shows the counters, and the rate and the time left once the pass has warmed up.
    virtual void ShowCounter() = 0;
    // Shows that the run waits `seconds` for `reason`, once a job save held back is made: what
    // a long wait finds on the disk is up to date.
    virtual void ShowWaiting(int seconds, const std::string& reason) = 0;
    // Moves the progress bar on to the members dealt with.
    virtual void ShowProgress() = 0;

    // The status file's next pending line; false at its end.
    virtual bool NextPending(IStatusFile::PendingLine& pending) = 0;
    // The member's name and status in the member table; false when it is not there. Made
    // without the run's lock.
    virtual bool FindMember(const std::string& address, std::string& name, int& status) = 0;

    // A delivery of the pass ended, whether the message went through or failed.
    virtual void DeliveryEnded() = 0;
    // Marks the member delivered in the status file; false with the reason when the mark did
    // not land. Made without the run's lock, before CountSent.
    virtual bool MarkSent(const IStatusFile::PendingLine& pending, std::string& error) = 0;
    // Counts the member at `address` as sent and takes it off the failures; one whose mark did
    // not land (`marked` false, for `markError`) stops the run.
    virtual void CountSent(const std::string& address, bool marked,
                           const std::string& markError) = 0;
    // Counts a member that the pass could not reach, and why.
    virtual void CountFailure(const std::string& address, const std::string& name,
                              const std::string& cause) = 0;
    // Adds one to the member's received count in the member table. Made without the run's
    // lock.
    virtual void CountReceived(const std::string& address) = 0;
    // Saves the job file after a recipient, or holds the save back for a while (see SaveDue).
    virtual void SaveAfterRecipient() = 0;
    // Whether a save held back is due; asked without the lock, between the slices of every
    // network wait.
    virtual bool SaveDue() const = 0;
};

#pragma once

// How the program ends. A job that ran to its end, whatever its recipients' outcomes, and a job
// filed because its list is gone for good (as the person said) end with kExitOk; every failure that
// stopped the program has its own code, so a script can tell them apart.
enum ExitCode
{
    kExitOk = 0,
    kExitStartup = 2,        // no list directory, no job path, an unusable job
    kExitDataSource = 3,     // the data source could not be opened
    kExitThread = 4,         // the worker thread could not be started
    kExitMessage = 5,        // the message file could not be read; the job was dropped
    kExitStatusFile = 6,     // the status file could not be written; the job stays in the outbox
    kExitStatusLost = 7,     // a job counted before has lost its status file; the job stays
    kExitFiling = 8,         // the job could not be filed into sent; it stays in the outbox
    kExitPaused = 9,         // the day's cap (MAXPERDAY) is reached; the job stays, to resume later
    kExitTestRefused = 10,   // --test-to: the server did not accept the test message
    kExitServerRefused = 11, // the same connection failure again and again; the job stays
    kExitSignIn = 12,        // the list's OAuth sign-in is missing or no longer accepted; the
                             // job stays (after send --sign-in it goes on where it stopped)
    kExitJobBusy = 13,       // another run is sending the job; nothing was changed
    kExitStopped = 14,       // a termination signal stopped the run; the job stays, resumable
    kExitListNotFound = 15,  // the job's list cannot be read, or no list has its LISTID; the
                             // job stays in the outbox
    kExitLedger = 16,        // the daily ledger could not be written, so the day's cap could not
                             // be kept; the job stays in the outbox
    kExitJobFile = 17,       // the job file could not be saved where the run needs it on the
                             // disk (its count before the first message, its end); the job
                             // stays in the outbox, resumable
};

#pragma once

// How parlendo ends, so that a script can tell the outcomes apart (parlendo(1), EXIT STATUS).
enum ToolExit
{
    kToolOk = 0,          // done
    kToolUsage = 2,       // the command line is not one parlendo takes
    kToolSettings = 3,    // the settings file or the list file cannot be used
    kToolDataSource = 4,  // the data source or the member table failed; nothing was changed
    kToolInput = 5,       // an input (CSV, message, attachment) was refused; nothing was written
    kToolRefusedRows = 6, // done, but some rows were refused (each is listed)
    kToolNotFound = 7,    // no such job or member
    kToolBusy = 8,        // a run of send holds the job; nothing was changed
    kToolFiles = 9,       // the data directory's files could not be written; nothing half-done
    kToolMailbox = 10,    // the list's mailbox could not be read; what was read is kept
    kToolListen = 11,     // serve could not listen on its address
};

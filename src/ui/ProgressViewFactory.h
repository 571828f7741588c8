#pragma once

#include <memory>

#include "ui/IProgressView.h"

// The progress view for this process: the terminal view when standard output and standard
// input are both a terminal and the process is in the terminal's foreground (a background job
// would be stopped when it switches the terminal to key-at-a-time mode), unless `plain` asks
// for the plain view; the plain view otherwise. Create it on the user-interface thread before
// the worker thread starts; it catches SIGINT, SIGTERM, SIGHUP and SIGPIPE from then on.
std::unique_ptr<IProgressView> MakeProgressView(bool plain);

#pragma once

#include <string>
#include <vector>

// The jobs of the data directory's outbox and sent folders, named by their job files.
namespace jobfolders
{

// The JOBIDs of the "<JOBID>.job" files of `folder` (regular files only), in job order. False
// with the reason when the folder cannot be read.
bool ListJobIds(const std::string& folder, std::vector<std::string>& ids, std::string& error);

// Job order: JOBIDs that are numbers by their value (as the manager numbers its jobs), before
// other JOBIDs, which go byte by byte.
bool JobIdBefore(const std::string& a, const std::string& b);

} // namespace jobfolders

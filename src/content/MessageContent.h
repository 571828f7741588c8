#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/InlinePart.h"

// The job's message file "<JOBID>.vmsg" as the sending engine uses it. The bodies hold
// lines ending in a single LF; CR LF is formed when a text enters the message model.
struct MessageContent
{
    std::string subject;  // info line 2; personalised per recipient
    std::string listName; // info line 3; named in the run log header
    std::string textBody; // plain-text body, trailing white space removed
    std::string htmlBody; // HTML body, built the same way
    std::vector<std::string> attachmentPaths;
    std::vector<InlinePart> inlineParts;

    // Reads the file. False (content unchanged, the reason in GetError) when it cannot be
    // opened, when it is UTF-16 (it starts with either byte-order mark), or when its INFO,
    // TEXT, HTML or FILE marker is not found: sending such a file would give every member
    // an empty or garbled message. A leading UTF-8 byte-order mark is skipped. Otherwise
    // whatever the file holds gives true; entries with empty lines are dropped.
    bool Load(const std::string& path);

    // Replaces the content with what `text`, the whole file, holds. False (with the reason
    // in GetError) when a marker that the file must carry was not found; the content is
    // then whatever was found.
    bool Parse(std::string_view text);

    const std::string& GetError() const { return m_strError; }

private:
    std::string m_strError;
};

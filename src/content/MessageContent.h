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

    // Reads the file. False (content unchanged, the reason in GetError) only when it
    // cannot be opened; whatever it holds otherwise gives true, missing parts stay empty.
    bool Load(const std::string& path);

    // Replaces the content with what `text`, the whole file, holds.
    void Parse(std::string_view text);

    const std::string& GetError() const { return m_strError; }

private:
    std::string m_strError;
};

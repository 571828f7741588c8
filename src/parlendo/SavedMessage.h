#pragma once

#include <string>
#include <vector>

// One file carried by a saved message.
struct SavedPart
{
    std::string content;     // the decoded bytes
    std::string fileName;    // UTF-8, as the message names it; empty when it names none
    std::string contentType; // "image/png", lower case
    std::string contentId;   // without angle brackets; set for the inline parts
};

// What a saved message holds, in the form of a send job's message.
struct SavedMessage
{
    std::string subject; // decoded (RFC 2047), UTF-8; empty when it has none
    std::string text;    // the first text/plain part that is not an attachment, as UTF-8
    std::string html;    // the first text/html part that is not an attachment, as UTF-8
    // The parts with a Content-ID that the HTML names by "cid:", in message order.
    std::vector<SavedPart> inlineParts;
    // Every other part, embedded messages included (as message/rfc822 files), in order.
    std::vector<SavedPart> attachments;
    // What was left out and why (the signature of a signed message, which the job's copies
    // would no longer match).
    std::vector<std::string> leftOut;
};

// Reads a message saved by a mail program or a newsletter editor (RFC 5322 with MIME, as
// .eml), given whole in `content`, with GMime. False, with the reason after `source` in
// `error`, when GMime finds no message in it or it is encrypted.
bool ReadSavedMessage(const std::string& content, const std::string& source, SavedMessage& message,
                      std::string& error);

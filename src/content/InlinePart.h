#pragma once

#include <string>

// One embedded file of a message, referenced from the HTML body by its content ID.
struct InlinePart
{
    std::string path;        // full path of the file to embed
    std::string contentId;   // the Content-ID header's value, verbatim
    std::string contentType; // the part's MIME content type, verbatim
};

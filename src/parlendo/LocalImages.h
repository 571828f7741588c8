#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An image file that the HTML names by a relative path, made an inline part of the message.
struct LocalImage
{
    std::string path;        // the file, its folder being the HTML file's
    std::string reference;   // the URL as the page wrote it, for messages
    std::size_t line = 0;    // of its first mention in the page
    std::string contentId;   // without angle brackets; the page now says "cid:" + contentId
    std::string contentType; // by the file name's extension
};

// Points every image that `html` loads by a relative path (<img src>, <input src>, <video
// poster>, any "background" attribute) at an inline part: the attribute's value becomes
// "cid:" + a new Content-ID "image<k>.<idSuffix>", one per file however often it is named, and
// the file joins `images`. Absolute URLs (http:, https:, data:, cid:, any scheme, "//host") stay
// as they are; a path from the root of a site ("/img/a.png"), which no mail program can load,
// stays as well and is said in `warnings` (after `source`). `folder` is the HTML file's folder.
void EmbedLocalImages(std::string& html, const std::string& folder, const std::string& idSuffix,
                      const std::string& source, std::vector<LocalImage>& images,
                      std::vector<std::string>& warnings);

// The MIME type of an image file by its name's extension ("image/png"), or
// "application/octet-stream".
std::string ImageTypeOf(const std::string& fileName);

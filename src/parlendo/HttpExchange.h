#pragma once

#include <string>
#include <utility>
#include <vector>

// One HTTP request as the unsubscribe service reads it, once libmicrohttpd has parsed it, and
// the answer the service gives. Neither knows of sockets, so the service is tested on values.

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest
{
    // What the listener refused before the request was read whole; the answer says so.
    enum class Refused
    {
        Nothing,
        BodyTooLarge,   // more body than the listener takes
        TooManyHeaders, // more header fields than it takes
        BodyNotAForm,   // a body that is neither form encoding
    };
    Refused refused = Refused::Nothing;
    std::string method; // as sent, e.g. "GET"
    std::string path;   // the URL's path, without its query
    HttpFields query;   // the query's arguments, percent-decoded, in their order
    HttpFields form;    // the fields of a POST's form body, decoded, in their order
};

struct HttpAnswer
{
    int status = 200;
    std::string contentType;
    std::string body;
    HttpFields headers; // beside Content-Type and Content-Length
};

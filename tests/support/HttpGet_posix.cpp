/*
 * Makes one blocking GET through a libcurl easy handle, with Collect gathering the body as it
 * arrives.
 */
#include "support/HttpGet.h"

#include <cstddef>

#include <curl/curl.h>

namespace testsupport
{

namespace
{

// Far more than a loopback request needs; only a server that never answers reaches it.
constexpr long kRequestMs = 60000;

// libcurl may call this many times per reply, so it appends; returning any other count than it was
// given would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

HttpReply HttpGet(int port, const std::string& target)
{
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // A failed transfer leaves the status at 0, though the body may already hold the bytes that
    // came before the failure.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

} // namespace testsupport

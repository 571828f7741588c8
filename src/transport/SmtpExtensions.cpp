#include "transport/SmtpExtensions.h"

#include <algorithm>
#include <optional>

#include "transport/SmtpReply.h"

namespace
{

constexpr std::string_view kKeywordStartTls = "STARTTLS";
constexpr std::string_view kKeywordPipelining = "PIPELINING";
constexpr std::string_view kKeywordChunking = "CHUNKING";
constexpr std::string_view kKeywordEnhancedCodes = "ENHANCEDSTATUSCODES";
constexpr std::string_view kKeywordSmtpUtf8 = "SMTPUTF8";
constexpr std::string_view kKeywordSize = "SIZE";

// RFC 1870 section 4: the SIZE keyword's parameter is the largest message the server takes,
// 0 or none meaning no fixed limit; a number too large to hold sets no limit either.
std::uint64_t SizeLimit(std::string_view parameters)
{
    // 19 digits always fit 64 bits.
    constexpr std::size_t kMaxDigits = 19;
    if (parameters.empty() || parameters.size() > kMaxDigits ||
        !std::all_of(parameters.begin(), parameters.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t limit = 0;
    for (const char c : parameters)
        limit = limit * 10 + static_cast<std::uint64_t>(c - '0');
    return limit;
}

} // namespace

SmtpExtensions ReadExtensions(std::string_view ehloReply)
{
    SmtpExtensions offer;
    offer.startTls = OffersExtension(ehloReply, kKeywordStartTls);
    offer.pipelining = OffersExtension(ehloReply, kKeywordPipelining);
    offer.chunking = OffersExtension(ehloReply, kKeywordChunking);
    offer.enhancedCodes = OffersExtension(ehloReply, kKeywordEnhancedCodes);
    offer.smtpUtf8 = OffersExtension(ehloReply, kKeywordSmtpUtf8);
    const std::optional<std::string_view> size = ExtensionParameters(ehloReply, kKeywordSize);
    offer.size = size.has_value();
    offer.sizeLimit = size ? SizeLimit(*size) : 0;
    return offer;
}

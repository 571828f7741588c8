#pragma once

#include <cstdint>
#include <string>

// Times of the daily ledger: whole seconds since 1970 (UTC), and how they are shown.
namespace daytext
{

std::int64_t SecondsSince1970();
// "2026-12-17 15:03"
std::string UtcText(std::int64_t secondsSince1970);
// "13 h 24 min", "5 min", "less than a minute"
std::string SpanText(std::int64_t seconds);

} // namespace daytext

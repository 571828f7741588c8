#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The body of a delivery-status part (RFC 3464 section 2.1: a per-message block, then one
// block per recipient) or of a feedback report (RFC 5965 section 3.1: one block): groups of
// header-like fields with blank lines between them.

struct ReportFieldBlock
{
    std::vector<std::pair<std::string, std::string>> fields; // name, unfolded value

    // The value of the first field called `name` (in any letter case), or empty.
    std::string Field(std::string_view name) const;
};

// The blocks of `content` in order, empty ones left out, each read by GMime's header parser.
std::vector<ReportFieldBlock> ReadReportFieldBlocks(std::string_view content);

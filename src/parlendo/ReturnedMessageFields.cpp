#include "parlendo/ReturnedMessageFields.h"

#include "base/TextPieces.h"
#include "parlendo/ReturnedMessageGMime.h"

namespace
{

// A report names a few hundred recipients at the most; a longer one is read this far.
constexpr std::size_t kMaxBlocks = 1000;

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// The first block of `content` by GMime's header parser, and what follows it.
bool ReadFirstBlock(const std::string& content, ReportFieldBlock& block, std::string& rest)
{
    const GMimeRef<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    const GMimeRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    const GMimeRef<GMimeObject> part(g_mime_parser_construct_part(parser.get(), nullptr));
    if (!part)
        return false;
    GMimeHeaderList* headers = g_mime_object_get_header_list(part.get());
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
    {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        block.fields.emplace_back(Text(g_mime_header_get_name(header)),
                                  Text(g_mime_header_get_value(header)));
    }
    rest = GMIME_IS_PART(part.get()) ? MimePartContent(GMIME_PART(part.get())) : std::string();
    return true;
}

} // namespace

std::string ReportFieldBlock::Field(std::string_view name) const
{
    const std::string wanted = base::LowerAscii(name);
    for (const auto& [fieldName, value] : fields)
        if (base::LowerAscii(fieldName) == wanted)
            return value;
    return {};
}

std::vector<ReportFieldBlock> ReadReportFieldBlocks(std::string_view content)
{
    UseGMime();
    std::vector<ReportFieldBlock> blocks;
    std::string rest(base::TrimLeft(content));
    while (!rest.empty() && blocks.size() < kMaxBlocks)
    {
        ReportFieldBlock block;
        std::string next;
        // Each step reads one block: the rest must shrink, or the text holds no fields.
        if (!ReadFirstBlock(rest, block, next) || next.size() >= rest.size())
            break;
        if (!block.fields.empty())
            blocks.push_back(std::move(block));
        rest = std::string(base::TrimLeft(next));
    }
    return blocks;
}

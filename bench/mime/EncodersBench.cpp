// Throughput of the content encoders beside GMime's encoders on the same input.
// Base64 is measured as a file part is rendered (encoding plus 76-character lines);
// quoted-printable on a Latin-1 letter text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "mime/Base64Lines.h"
#include "mime/CBase64Codec.h"
#include "mime/ContentEncoders.h"

namespace
{

// An attachment of a typical size.
constexpr std::size_t kFileBytes = 1 << 20;
constexpr std::size_t kLineLength = 76;

std::string RandomBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    std::uint32_t seed = 12345;
    for (auto& b : bytes)
    {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A German letter in Latin-1: mostly ASCII words, some umlauts, "=" signs, lines of about
// 70 characters and some long paragraphs without line ends.
std::string LetterText(std::size_t n)
{
    const std::string words[] = {"Sehr ",
                                 "geehrte ",
                                 "Gr\xfc\xdf"
                                 "e ",
                                 "K\xf6ln ",
                                 "und ",
                                 "die ",
                                 "Stra\xdf"
                                 "e ",
                                 "100% ",
                                 "a=b ",
                                 "Mitglieder, ",
                                 "\xe4hnlich ",
                                 "Liste. "};
    std::string text;
    std::uint32_t seed = 7;
    std::size_t line = 0;
    while (text.size() < n)
    {
        seed = seed * 1103515245u + 12345u;
        const std::string& w = words[(seed >> 16) % 12];
        text += w;
        line += w.size();
        if (line > 70 && (seed >> 8) % 4 != 0)
        {
            text += "\r\n";
            line = 0;
        }
    }
    return text;
}

void Base64Send(benchmark::State& state)
{
    const std::string data = RandomBytes(kFileBytes);
    CBase64Codec codec;
    std::string piece;
    for (auto _ : state)
    {
        codec.Encode(reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<std::uint32_t>(data.size()));
        const std::size_t length = codec.GetEncodedLength();
        piece.resize(length + 2 * ((length + kLineLength - 1) / kLineLength));
        char* out = piece.data();
        for (std::size_t pos = 0; pos < length; pos += kLineLength)
        {
            const std::size_t n = std::min(kLineLength, length - pos);
            std::copy_n(codec.GetEncoded() + pos, n, out);
            out += n;
            *out++ = '\r';
            *out++ = '\n';
        }
        benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The encoder a file part's body is made with now: straight into lines, once per run.
void Base64Lines(benchmark::State& state)
{
    const std::string data = RandomBytes(kFileBytes);
    std::string piece;
    for (auto _ : state)
    {
        piece.clear();
        AppendBase64Lines(reinterpret_cast<const unsigned char*>(data.data()), data.size(), piece);
        benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Base64SendGMime(benchmark::State& state)
{
    const std::string data = RandomBytes(kFileBytes);
    std::vector<unsigned char> out(GMIME_BASE64_ENCODE_LEN(data.size()));
    for (auto _ : state)
    {
        int s = 0;
        guint32 save = 0;
        const std::size_t n =
            g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(data.data()),
                                                data.size(), out.data(), &s, &save);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void QuotedPrintable(benchmark::State& state)
{
    const std::string text = LetterText(kFileBytes);
    for (auto _ : state)
    {
        std::string encoded = EncodeQuotedPrintable(text);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void QuotedPrintableGMime(benchmark::State& state)
{
    const std::string text = LetterText(kFileBytes);
    std::vector<unsigned char> out(GMIME_QP_ENCODE_LEN(text.size()));
    for (auto _ : state)
    {
        int s = -1;
        guint32 save = 0;
        const std::size_t n =
            g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(text.data()),
                                                text.size(), out.data(), &s, &save);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(Base64Send);
BENCHMARK(Base64Lines);
BENCHMARK(Base64SendGMime);
BENCHMARK(QuotedPrintable);
BENCHMARK(QuotedPrintableGMime);

int main(int argc, char** argv)
{
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_mime_shutdown();
    return 0;
}

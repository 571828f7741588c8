#include "parlendo/CIconvConversion.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace
{

// Room made for the converted text per round; a longer result takes further rounds. Names
// are short: one round almost always.
constexpr std::size_t kChunkBytes = 1024;

iconv_t Handle(void* handle)
{
    return static_cast<iconv_t>(handle);
}

} // namespace

CIconvConversion::~CIconvConversion()
{
    if (m_hConversion != nullptr)
        iconv_close(Handle(m_hConversion));
}

bool CIconvConversion::Open(const std::string& from, const std::string& to, std::string& error)
{
    if (m_hConversion != nullptr)
        iconv_close(Handle(m_hConversion));
    m_hConversion = nullptr;
    const iconv_t handle = iconv_open(to.c_str(), from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1))
    {
        error = "this system cannot convert from " + from + " to " + to + " (" +
                std::strerror(errno) + ")";
        return false;
    }
    m_hConversion = handle;
    m_strTarget = to;
    return true;
}

bool CIconvConversion::Convert(std::string_view text, std::string& converted)
{
    return Run(text, converted, nullptr);
}

std::string CIconvConversion::ConvertShowing(std::string_view text, std::string_view substitute)
{
    std::string converted;
    Run(text, converted, &substitute);
    return converted;
}

bool CIconvConversion::Run(std::string_view text, std::string& converted,
                           const std::string_view* substitute)
{
    converted.clear();
    if (m_hConversion == nullptr)
        return false;
    const iconv_t handle = Handle(m_hConversion);
    iconv(handle, nullptr, nullptr, nullptr, nullptr); // a fresh shift state for each text
    // iconv's prototype takes the input as char** though it never writes to it.
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    bool whole = true;
    while (true)
    {
        char chunk[kChunkBytes];
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        // At the input's end a stateful target charset writes out what it still holds back.
        const std::size_t result = inLeft > 0 ? iconv(handle, &in, &inLeft, &out, &outLeft)
                                              : iconv(handle, nullptr, nullptr, &out, &outLeft);
        const int failure = errno;
        converted.append(chunk, static_cast<std::size_t>(out - chunk));
        if (result != static_cast<std::size_t>(-1))
        {
            if (inLeft == 0 && out == chunk)
                return whole;
            continue;
        }
        if (failure == E2BIG)
            continue;
        // EILSEQ: a character that is invalid or has no form in the target; EINVAL: cut short.
        if (substitute == nullptr)
        {
            m_nFailedAt = text.size() - inLeft;
            m_bEndedInside = failure == EINVAL;
            return false;
        }
        whole = false;
        converted += *substitute;
        ++in;
        --inLeft;
    }
}

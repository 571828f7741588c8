#include "ui/CProgressBar.h"

#include <algorithm>
#include <cstdint>

void CProgressBar::SetRange(int lo, int hi)
{
    m_nLo = lo;
    m_nHi = std::max(lo, hi);
    SetPos(m_nPos);
}

void CProgressBar::SetPos(int pos)
{
    m_nPos = std::clamp(pos, m_nLo, m_nHi);
}

int CProgressBar::Percent() const
{
    if (m_nHi <= m_nLo)
        return 0;
    // 64 bits: a range of a few million recipients times 100 overflows an int.
    const std::int64_t done = std::int64_t{m_nPos} - m_nLo;
    return static_cast<int>(done * 100 / (std::int64_t{m_nHi} - m_nLo));
}

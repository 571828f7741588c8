#pragma once

// The numbers behind a progress bar, kept the way a progress control keeps them: a range, a
// step and a position that never leaves the range.
class CProgressBar
{
public:
    // A fresh progress control's range and step.
    static constexpr int kDefaultHi = 100;
    static constexpr int kDefaultStep = 10;

    void SetRange(int lo, int hi);
    void SetStep(int step) { m_nStep = step; }
    void SetPos(int pos);
    void Step() { SetPos(m_nPos + m_nStep); }

    int Pos() const { return m_nPos; }
    // 0 to 100, rounded down; 0 for an empty range.
    int Percent() const;

private:
    int m_nLo = 0;
    int m_nHi = kDefaultHi;
    int m_nStep = kDefaultStep;
    int m_nPos = 0;
};

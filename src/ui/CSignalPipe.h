#pragma once

#include <memory>
#include <vector>

#include "ui/CSelfPipe.h"

// Catches the given signals while it lives and turns each into a byte on a pipe, so that a
// poll loop handles them outside signal context. The handler only writes that byte. One
// instance at a time owns the signals; a second one stays inactive. The previous handlers
// come back when the instance is destroyed.
class CSignalPipe
{
public:
    explicit CSignalPipe(const std::vector<int>& signals);
    ~CSignalPipe();
    CSignalPipe(const CSignalPipe&) = delete;
    CSignalPipe& operator=(const CSignalPipe&) = delete;

    bool IsActive() const { return m_bActive; }
    // -1 when inactive (poll ignores it then).
    int ReadFd() const { return m_bActive ? m_pipe.ReadFd() : -1; }
    // The signals caught since the last call, in order of arrival.
    std::vector<int> Take() const;

private:
    struct Previous;

    CSelfPipe m_pipe;
    bool m_bActive = false;
    std::vector<Previous> m_previous;
};

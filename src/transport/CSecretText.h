#pragma once

#include <string>
#include <string_view>

// A text that holds a credential: its bytes are overwritten before the memory is released,
// so a password does not linger in freed heap blocks.
class CSecretText
{
public:
    explicit CSecretText(std::string text) : m_strText(std::move(text)) {}
    ~CSecretText() { Wipe(); }
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;

    std::string_view View() const { return m_strText; }

    void Wipe()
    {
        // volatile keeps the compiler from dropping stores to memory about to be freed.
        volatile char* bytes = m_strText.data();
        for (std::size_t i = 0; i < m_strText.size(); ++i)
            bytes[i] = 0;
        m_strText.clear();
    }

private:
    std::string m_strText;
};

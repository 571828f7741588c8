#pragma once

#include <string>
#include <string_view>

// A text that holds a credential (and an optional clear suffix such as a line end): its bytes
// are overwritten before the memory is released, so a password does not linger in freed heap.
class CSecretText
{
public:
    CSecretText(std::string secret, std::string_view suffix)
    {
        m_strText.reserve(secret.size() + suffix.size());
        m_strText.append(secret).append(suffix);
        m_nSecretLength = secret.size();
        Wipe(secret);
    }
    ~CSecretText() { Wipe(m_strText); }
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;

    // The secret followed by the suffix.
    std::string_view View() const { return m_strText; }
    // The secret alone.
    std::string_view Secret() const { return View().substr(0, m_nSecretLength); }

    static void Wipe(std::string& text)
    {
        // volatile keeps the compiler from dropping stores to memory about to be freed.
        volatile char* bytes = text.data();
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[i] = 0;
        text.clear();
    }

private:
    std::string m_strText;
    std::size_t m_nSecretLength = 0;
};

#pragma once

// The login step of an SMTP connection, chosen from a list's AUTH setting.
enum class SmtpLoginMode
{
    none,           // HELO, no login
    authLogin,      // EHLO, then AUTH LOGIN with base64 prompts and answers
    extendedHello,  // EHLO and nothing else; such a connection attempt ends as failed
    authLoginPlain, // EHLO, then "AUTH LOGIN PLAIN" with clear prompts and answers
};

// AUTH 0, 1 and unknown values: none (1 also asks for POP-before-SMTP); 2 authLogin;
// 3 extendedHello; 4 authLoginPlain.
inline SmtpLoginMode LoginModeFromAuth(int auth)
{
    switch (auth)
    {
    case 2:
        return SmtpLoginMode::authLogin;
    case 3:
        return SmtpLoginMode::extendedHello;
    case 4:
        return SmtpLoginMode::authLoginPlain;
    default:
        return SmtpLoginMode::none;
    }
}

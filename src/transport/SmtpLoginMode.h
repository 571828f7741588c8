#pragma once

// The login step of an SMTP connection, chosen from a list's AUTH setting.
enum class SmtpLoginMode
{
    none,           // HELO, no login
    authLogin,      // EHLO, then AUTH LOGIN with base64 prompts and answers
    extendedHello,  // EHLO and nothing else; such a connection attempt ends as failed
    authLoginPlain, // EHLO, then "AUTH LOGIN PLAIN" with clear prompts and answers
};

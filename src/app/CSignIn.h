#pragma once

#include <map>
#include <string>

#include "platform/CRedirectListener.h"

#include "app/LookBeforeSending.h"
#include "config/ListInfo.h"
#include "transport/COAuthClient.h"

// `send --sign-in LISTFILE`: a person signs the list in with its OAuth provider once, and the
// refresh token the provider hands out is kept in the list's token store for every later run.
// With DEVICEURL the device authorization grant (RFC 8628): the address to open and the code
// to enter are shown, and the token endpoint is polled until the person has signed in. With
// AUTHURL the authorization code grant with PKCE (RFC 7636) through the browser, redirected
// to a one-shot listener on the loopback address (RFC 8252). A list with GRANT=
// client_credentials needs no person: its token is fetched once to show that the settings work.
class CSignIn
{
public:
    CSignIn(const ListInfo& list, const std::string& dataDir, const CommandOutput& output);

    // kExitOk once signed in; kExitStartup for a list that cannot sign in this way;
    // kExitSignIn when the provider refused, the sign-in expired or the token cannot be kept.
    int Run();

private:
    int WithDevice();
    int WithBrowser();
    int WithClientCredentials();
    // What a redirect to the listener comes to: another sign-in's is waited past; otherwise
    // the code is exchanged and kept, `outcome` takes the exit code, and the page says how it
    // ended.
    platform::CRedirectListener::Verdict
    JudgeRedirect(const std::map<std::string, std::string>& params, const std::string& state,
                  const std::string& redirectUri, const std::string& verifier, int& outcome);
    // Keeps the refresh token of a granted reply; the exit code, and why it failed in `why`.
    int Keep(OAuthTokenReply& reply, std::string& why);
    int Fail(int exitCode, const std::string& text);
    void Say(const std::string& line);

    const ListInfo& m_list;
    std::string m_strDataDir;
    const CommandOutput& m_output;
    COAuthClient m_client;
};

// Reads the settings and the list file, then signs the list in; the exit code.
int RunSignInCommand(const std::string& iniPath, const std::string& listFile,
                     const CommandOutput& output);

// HTTP client calls on libcurl. A session made with INTERNET_FLAG_ASYNC runs every request on a thread of
// its own: HttpSendRequestA answers FALSE with ERROR_IO_PENDING and the session's status callback receives
// INTERNET_STATUS_REQUEST_COMPLETE on that thread when the exchange has ended (dwError tells how).
#pragma once

#include <windows.h>

#ifndef ERROR_IO_PENDING
#define ERROR_IO_PENDING 997L
#endif

typedef void* HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u

#define INTERNET_STATUS_REQUEST_COMPLETE 100
#define INTERNET_STATUS_COOKIE_HISTORY 327

#define INTERNET_INVALID_STATUS_CALLBACK ((INTERNET_STATUS_CALLBACK)(LONG_PTR)-1)

#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L

typedef struct {
  DWORD_PTR dwResult;  // TRUE when the request was answered
  DWORD dwError;       // ERROR_SUCCESS, or why it was not
} INTERNET_ASYNC_RESULT, *LPINTERNET_ASYNC_RESULT;

#define COOKIE_STATE_ACCEPT 1
typedef struct {
  BOOL fAccepted;
  BOOL fLeashed;
  BOOL fDowngraded;
  BOOL fRejected;
} INTERNET_COOKIE_HISTORY;

typedef void(CALLBACK* INTERNET_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext,
                                                 DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                                 DWORD dwStatusInformationLength);
typedef INTERNET_STATUS_CALLBACK* LPINTERNET_STATUS_CALLBACK;

extern "C" {

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                        DWORD dwFlags);
// The callback of the session the handle belongs to; returns the previous one.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback);
// Names the server only; nothing is connected until a request is sent.
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes, DWORD dwFlags,
                           DWORD_PTR dwContext);
// Headers are lines ending in "\n" or "\r\n" (length -1: up to the terminating zero). The body is copied
// before the call returns. An asynchronous session answers FALSE with ERROR_IO_PENDING.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);
// The status code of the answered request (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER only).
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex);
// Closing a request that is still running lets it finish unseen. Closing a session gives its running
// requests two seconds to finish, then cancels them (ERROR_INTERNET_OPERATION_CANCELLED), and returns once
// their callbacks have run; it must not be done from its own callback.
BOOL InternetCloseHandle(HINTERNET hInternet);

}  // extern "C"

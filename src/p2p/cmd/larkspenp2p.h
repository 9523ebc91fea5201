/* The P2P transport library's whole interface: seven C functions. Texts are
 * NUL-terminated UTF-8 (mostly JSON). Arguments stay the caller's; every returned
 * text is a fresh malloc'd block that the caller gives back through LkpFree. */
#ifndef LARKSPENP2P_H
#define LARKSPENP2P_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LKP_EXPORT __attribute__((visibility("default")))

/* Opens a session from a JSON configuration; returns the connect result JSON. */
LKP_EXPORT char* LkpConnect(const char* config_json);
/* A hand-off link for one file of a session; returns the hand-off result JSON. */
LKP_EXPORT char* LkpHandoff(const char* session_key, const char* file_id, int64_t expiry_unix_seconds);
/* Closes every session. */
LKP_EXPORT void LkpClose(void);
/* Closes the session under the key, if any. */
LKP_EXPORT void LkpCloseFor(const char* session_key);
/* Classifies this host's NAT; returns the NAT probe JSON. */
LKP_EXPORT char* LkpProbeNAT(void);
/* Returns "pong". */
LKP_EXPORT char* LkpPing(void);
/* Releases a text returned by the functions above; null is ignored. */
LKP_EXPORT void LkpFree(char* text);

typedef char* (*LkpConnectFn)(const char*);
typedef char* (*LkpHandoffFn)(const char*, const char*, int64_t);
typedef void (*LkpCloseFn)(void);
typedef void (*LkpCloseForFn)(const char*);
typedef char* (*LkpProbeNATFn)(void);
typedef char* (*LkpPingFn)(void);
typedef void (*LkpFreeFn)(char*);

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// The wire schemas of the long link: one generated class per message, named
// package::Message (login::LoginReq, group::GroupInfo, syn::PushRsp); the
// command ids and shared enums are global names (CID_PBMSG_DATA, MT_TEXT).
//
// The packages "group" and "login" share their names with glibc's
// `struct group` (<grp.h>) and `login()` (<utmp.h>). A translation unit that
// includes generated code must not include those headers.
#if defined(_GRP_H) || defined(_UTMP_H)
#error "<grp.h> and <utmp.h> clash with the wire schemas' namespaces group and login"
#endif

#include "proto/group.pb.h"
#include "proto/imtype.pb.h"
#include "proto/login.pb.h"
#include "proto/msg.pb.h"
#include "proto/org.pb.h"
#include "proto/sms.pb.h"
#include "proto/syn.pb.h"

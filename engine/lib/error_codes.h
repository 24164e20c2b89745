// Engine error codes (TEngineErrorCode): 16-bit numbers with constant names.
// Families by value: 8705-8711 navigation, 8961-8965 corruption, 9217-9218
// read/write, 9477-9498 limits, 9729-9732 key and field values, 9985-10051
// definitions and filters, 10221-10258 locks, 10498 rights, 10753 BLOBs,
// 11010-11047 operating-system errors, 11276-11314 remote sessions, server
// administration, import, export, streams and triggers, 11949-11950 SQL,
// 12035-12036 versions and signatures, 12292 index fields, 13060 existing
// tables, 15001-15002 compression, 15878 locale support.
#pragma once

#include <cstdint>

namespace vedrix {

using TEngineErrorCode = std::uint16_t;

// Zero is what ClearLastError stores, so a cleared last-error record reads as this code.
// RaiseError clears and refills the record but does not reset it after the throw, so
// LastErrorNumber keeps the raised code until the next clear, set or raise.
inline constexpr TEngineErrorCode VEDRIX_NONE = 0;
inline constexpr TEngineErrorCode VEDRIX_BOF = 8705;
inline constexpr TEngineErrorCode VEDRIX_EOF = 8706;
// Numbers within a family may skip: 8707 is not defined here. A range test such as 8705-8711
// therefore also accepts values that have no constant.
inline constexpr TEngineErrorCode VEDRIX_KEYORRECDELETED = 8708;
inline constexpr TEngineErrorCode VEDRIX_NOCURRREC = 8709;
inline constexpr TEngineErrorCode VEDRIX_RECNOTFOUND = 8710;
inline constexpr TEngineErrorCode VEDRIX_ENDOFBLOB = 8711;
inline constexpr TEngineErrorCode VEDRIX_HEADERCORRUPT = 8961;
inline constexpr TEngineErrorCode VEDRIX_FILECORRUPT = 8962;
inline constexpr TEngineErrorCode VEDRIX_MEMOCORRUPT = 8963;
inline constexpr TEngineErrorCode VEDRIX_INDEXCORRUPT = 8965;
// RaiseError stores the thread's pending OS error number with whatever code it is given, and
// GetErrorString hands that number to the formatter. OSError has to run on the same thread before
// the raise for the number to be recorded.
inline constexpr TEngineErrorCode VEDRIX_READERR = 9217;
inline constexpr TEngineErrorCode VEDRIX_WRITEERR = 9218;
inline constexpr TEngineErrorCode VEDRIX_RECTOOBIG = 9477;
inline constexpr TEngineErrorCode VEDRIX_TABLEFULL = 9479;
inline constexpr TEngineErrorCode VEDRIX_DATABASEFULL = 9480;
inline constexpr TEngineErrorCode VEDRIX_INTERNALLIMIT = 9482;
inline constexpr TEngineErrorCode VEDRIX_INDEXLIMIT = 9487;
inline constexpr TEngineErrorCode VEDRIX_FLDLIMIT = 9492;
inline constexpr TEngineErrorCode VEDRIX_OPENBLOBLIMIT = 9494;
inline constexpr TEngineErrorCode VEDRIX_BLOBLIMIT = 9498;
// The text of a raised exception starts with the decimal value, here "VEDRIX Engine Error # 9729
// ", followed by the message filled from the recorded context. Renumbering a constant therefore
// changes what users see.
inline constexpr TEngineErrorCode VEDRIX_KEYVIOL = 9729;
inline constexpr TEngineErrorCode VEDRIX_MINVALERR = 9730;
inline constexpr TEngineErrorCode VEDRIX_MAXVALERR = 9731;
inline constexpr TEngineErrorCode VEDRIX_REQDERR = 9732;
inline constexpr TEngineErrorCode VEDRIX_OUTOFRANGE = 9985;
inline constexpr TEngineErrorCode VEDRIX_PRIMARYKEYREDEFINE = 9993;
// BLOB codes are spread over several families: 8711, 9494, 9498, 9998, 10029 and 10030 as well as
// 10753. Code that handles them together has to name each one, since no single range covers them.
inline constexpr TEngineErrorCode VEDRIX_INVALIDBLOBOFFSET = 9998;
inline constexpr TEngineErrorCode VEDRIX_INVALIDFLDTYPE = 10000;
inline constexpr TEngineErrorCode VEDRIX_INVALIDVCHKSTRUCT = 10006;
inline constexpr TEngineErrorCode VEDRIX_INDEXNAMEREQUIRED = 10010;
inline constexpr TEngineErrorCode VEDRIX_INVALIDPASSWORD = 10015;
inline constexpr TEngineErrorCode VEDRIX_INVALIDINDEXNAME = 10022;
inline constexpr TEngineErrorCode VEDRIX_INVALIDIDXDESC = 10023;
inline constexpr TEngineErrorCode VEDRIX_INVALIDKEY = 10026;
inline constexpr TEngineErrorCode VEDRIX_INDEXEXISTS = 10027;
inline constexpr TEngineErrorCode VEDRIX_INVALIDBLOBLEN = 10029;
inline constexpr TEngineErrorCode VEDRIX_INVALIDBLOBHANDLE = 10030;
inline constexpr TEngineErrorCode VEDRIX_TABLEOPEN = 10031;
inline constexpr TEngineErrorCode VEDRIX_INVALIDFIELDNAME = 10038;
inline constexpr TEngineErrorCode VEDRIX_NOSUCHFILTER = 10050;
inline constexpr TEngineErrorCode VEDRIX_INVALIDFILTER = 10051;
// From 10221 to 10230 each odd value is a lock code and the next even value its unlock partner, so
// 10225 pairs with 10226. The pairing ends there: 10241 and 10242 do not follow it.
inline constexpr TEngineErrorCode VEDRIX_LOCKREADLOCK = 10221;
inline constexpr TEngineErrorCode VEDRIX_LOCKREADUNLOCK = 10222;
inline constexpr TEngineErrorCode VEDRIX_LOCKWRITELOCK = 10223;
inline constexpr TEngineErrorCode VEDRIX_LOCKWRITEUNLOCK = 10224;
inline constexpr TEngineErrorCode VEDRIX_READLOCK = 10225;
inline constexpr TEngineErrorCode VEDRIX_READUNLOCK = 10226;
inline constexpr TEngineErrorCode VEDRIX_WRITELOCK = 10227;
inline constexpr TEngineErrorCode VEDRIX_WRITEUNLOCK = 10228;
inline constexpr TEngineErrorCode VEDRIX_TRANSLOCK = 10229;
inline constexpr TEngineErrorCode VEDRIX_TRANSUNLOCK = 10230;
inline constexpr TEngineErrorCode VEDRIX_LOCKED = 10241;
inline constexpr TEngineErrorCode VEDRIX_UNLOCKFAILED = 10242;
inline constexpr TEngineErrorCode VEDRIX_NEEDEXCLACCESS = 10253;
inline constexpr TEngineErrorCode VEDRIX_RECLOCKFAILED = 10258;
inline constexpr TEngineErrorCode VEDRIX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TEngineErrorCode VEDRIX_NOTABLOB = 10753;
// OSError returns a mapped engine code and keeps the raw number pending for RaiseError.
// OSErrorToEngineError returns only the code, so raising with its result records whatever number
// was already pending on the thread, or 0.
inline constexpr TEngineErrorCode VEDRIX_OSENOENT = 11010;
inline constexpr TEngineErrorCode VEDRIX_OSEMFILE = 11012;
inline constexpr TEngineErrorCode VEDRIX_OSEACCES = 11013;
inline constexpr TEngineErrorCode VEDRIX_OSEBADF = 11014;
inline constexpr TEngineErrorCode VEDRIX_OSENOMEM = 11016;
inline constexpr TEngineErrorCode VEDRIX_OSENODEV = 11023;
inline constexpr TEngineErrorCode VEDRIX_OSENOTSAM = 11025;
// ConvertExceptionToCode also returns this for any exception that is not an EVEDRIXEngineError, so
// the code alone does not prove that an operating-system call failed.
inline constexpr TEngineErrorCode VEDRIX_OSUNKNOWN = 11047;
// A socket error number reaches the record only if SetSocketErrorNumber ran on the raising thread
// beforehand. RaiseError then resets it to 0, so a second raise does not report it again.
inline constexpr TEngineErrorCode VEDRIX_REMOTECOMMLOST = 11276;
inline constexpr TEngineErrorCode VEDRIX_REMOTEENCRYPTREQ = 11277;
inline constexpr TEngineErrorCode VEDRIX_REMOTEUNKNOWN = 11279;
inline constexpr TEngineErrorCode VEDRIX_REMOTECONNECT = 11280;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOLOGIN = 11281;
inline constexpr TEngineErrorCode VEDRIX_REMOTEMAXCONNECT = 11282;
inline constexpr TEngineErrorCode VEDRIX_REMOTEADDRESSBLOCK = 11283;
inline constexpr TEngineErrorCode VEDRIX_REMOTECALLBACK = 11284;
inline constexpr TEngineErrorCode VEDRIX_REMOTECALLBACKERR = 11285;
inline constexpr TEngineErrorCode VEDRIX_REMOTEVERSION = 11286;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVLOGIN = 11287;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOTAUTH = 11288;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOTADMIN = 11289;
// The next nine values form three groups of three in the order INV, NO, DUP: users from 11290,
// databases from 11293, database users from 11296.
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVUSER = 11290;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOUSER = 11291;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPUSER = 11292;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVDB = 11293;
inline constexpr TEngineErrorCode VEDRIX_REMOTENODB = 11294;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPDB = 11295;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVDBUSER = 11296;
inline constexpr TEngineErrorCode VEDRIX_REMOTENODBUSER = 11297;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPDBUSER = 11298;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVREQUEST = 11308;
inline constexpr TEngineErrorCode VEDRIX_IMPORTERROR = 11309;
inline constexpr TEngineErrorCode VEDRIX_EXPORTERROR = 11310;
inline constexpr TEngineErrorCode VEDRIX_LOADSTREAMERROR = 11312;
inline constexpr TEngineErrorCode VEDRIX_SAVESTREAMERROR = 11313;
inline constexpr TEngineErrorCode VEDRIX_TRIGGERERROR = 11314;
// Line and Column in TErrorContext carry the position of a parse error and stay 0 unless the
// caller fills them.
inline constexpr TEngineErrorCode VEDRIX_SQLPARSE = 11949;
inline constexpr TEngineErrorCode VEDRIX_SQLEXEC = 11950;
inline constexpr TEngineErrorCode VEDRIX_OLDVERSION = 12035;
inline constexpr TEngineErrorCode VEDRIX_BADSIGNATURE = 12036;
inline constexpr TEngineErrorCode VEDRIX_SEARCHCOLREQD = 12292;
inline constexpr TEngineErrorCode VEDRIX_TABLEEXISTS = 13060;
inline constexpr TEngineErrorCode VEDRIX_COMPRESS = 15001;
inline constexpr TEngineErrorCode VEDRIX_UNCOMPRESS = 15002;
// New values must fit 16 bits: 70000 would wrap to 4464. TranslateErrorConstant returns an empty
// string for a value without a message entry.
inline constexpr TEngineErrorCode VEDRIX_CANNOTLOADLDDRV = 15878;

}  // namespace vedrix

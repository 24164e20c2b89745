// Request codes of the client/server protocol: the 16-bit number that names
// the operation of every request message, with the constant name that traces
// and server logs print for it.
//
// These names live here, below every layer, because the engine object's
// TranslateRequestConstant (engine_base.h) names requests in its error texts
// and traces. They move to the client/server layer when it exists and the
// engine object reaches them through it.
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

using TRequestCode = std::uint16_t;

inline constexpr TRequestCode REQUEST_CONNECTPARAMS = 0;
inline constexpr TRequestCode REQUEST_PING = 1;
inline constexpr TRequestCode REQUEST_RECONNECT = 10;
inline constexpr TRequestCode REQUEST_LOGIN = 20;
inline constexpr TRequestCode REQUEST_LOGOUT = 30;
inline constexpr TRequestCode REQUEST_SESSIONPARAMS = 40;
inline constexpr TRequestCode REQUEST_DELALLMEMTABLES = 41;
inline constexpr TRequestCode REQUEST_GETTABLENAMES = 50;
inline constexpr TRequestCode REQUEST_OPENDATADIR = 60;
inline constexpr TRequestCode REQUEST_CLOSEDATADIR = 70;
inline constexpr TRequestCode REQUEST_ADDPASSWORD = 80;
inline constexpr TRequestCode REQUEST_DELPASSWORD = 90;
inline constexpr TRequestCode REQUEST_DELALLPASSWORDS = 100;
inline constexpr TRequestCode REQUEST_STARTTRANS = 110;
inline constexpr TRequestCode REQUEST_COMMITTRANS = 120;
inline constexpr TRequestCode REQUEST_ROLLBACKTRANS = 130;
inline constexpr TRequestCode REQUEST_BACKUP = 131;
inline constexpr TRequestCode REQUEST_BACKUPINFO = 132;
inline constexpr TRequestCode REQUEST_RESTORE = 133;
inline constexpr TRequestCode REQUEST_CREATECURSOR = 140;
inline constexpr TRequestCode REQUEST_OPENCURSOR = 150;
inline constexpr TRequestCode REQUEST_CLOSECURSOR = 160;
inline constexpr TRequestCode REQUEST_FREECURSOR = 170;
inline constexpr TRequestCode REQUEST_SETINDEXNAME = 180;
inline constexpr TRequestCode REQUEST_SETTOBEGIN = 190;
inline constexpr TRequestCode REQUEST_SETTOEND = 200;
inline constexpr TRequestCode REQUEST_SETTORECNO = 210;
inline constexpr TRequestCode REQUEST_SETTOCURSOR = 220;
inline constexpr TRequestCode REQUEST_GETCURRECORD = 230;
inline constexpr TRequestCode REQUEST_CLONECURRECORD = 240;
inline constexpr TRequestCode REQUEST_GETNEXTRECORD = 250;
// Widens or ends the window of a next or prior read whose blocks the server
// streams; read only while such a stream runs, never answered.
inline constexpr TRequestCode REQUEST_GRANTBLOCKS = 251;
inline constexpr TRequestCode REQUEST_GETPRIORRECORD = 260;
inline constexpr TRequestCode REQUEST_APPENDRECORD = 270;
inline constexpr TRequestCode REQUEST_MODIFYRECORD = 280;
inline constexpr TRequestCode REQUEST_DELETERECORD = 290;
inline constexpr TRequestCode REQUEST_CANCELRECORD = 300;
inline constexpr TRequestCode REQUEST_FLUSHBUFFERS = 310;
inline constexpr TRequestCode REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr TRequestCode REQUEST_REFRESH = 330;
inline constexpr TRequestCode REQUEST_SETTOBOOKMARK = 340;
inline constexpr TRequestCode REQUEST_FIND = 350;
inline constexpr TRequestCode REQUEST_LOCATE = 360;
inline constexpr TRequestCode REQUEST_SETRANGE = 370;
inline constexpr TRequestCode REQUEST_RESETRANGE = 380;
inline constexpr TRequestCode REQUEST_LOCKTABLE = 390;
inline constexpr TRequestCode REQUEST_UNLOCKTABLE = 400;
// Locks a record other than the one the cursor stands on.
inline constexpr TRequestCode REQUEST_LOCKRECORD = 405;
inline constexpr TRequestCode REQUEST_UNLOCKRECORD = 410;
inline constexpr TRequestCode REQUEST_LOCKSEMAPHORE = 420;
inline constexpr TRequestCode REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr TRequestCode REQUEST_GETDATAHEADER = 440;
inline constexpr TRequestCode REQUEST_TABLEEXISTS = 450;
inline constexpr TRequestCode REQUEST_TABLESIZE = 451;
inline constexpr TRequestCode REQUEST_CREATETABLE = 470;
inline constexpr TRequestCode REQUEST_ALTERTABLE = 480;
inline constexpr TRequestCode REQUEST_REPAIRTABLE = 490;
inline constexpr TRequestCode REQUEST_UPGRADETABLE = 500;
inline constexpr TRequestCode REQUEST_EMPTYTABLE = 510;
inline constexpr TRequestCode REQUEST_DELETETABLE = 520;
inline constexpr TRequestCode REQUEST_RENAMETABLE = 530;
inline constexpr TRequestCode REQUEST_OPTIMIZETABLE = 540;
inline constexpr TRequestCode REQUEST_COPYTABLE = 550;
inline constexpr TRequestCode REQUEST_IMPORTTABLE = 560;
inline constexpr TRequestCode REQUEST_EXPORTTABLE = 570;
inline constexpr TRequestCode REQUEST_LOADFROMSTREAM = 580;
inline constexpr TRequestCode REQUEST_SAVETOSTREAM = 590;
inline constexpr TRequestCode REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr TRequestCode REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr TRequestCode REQUEST_DELETEINDEX = 620;
inline constexpr TRequestCode REQUEST_DELETEALLINDEXES = 630;
inline constexpr TRequestCode REQUEST_OPENBLOB = 640;
inline constexpr TRequestCode REQUEST_FREEBLOB = 650;
inline constexpr TRequestCode REQUEST_FREEALLBLOBS = 660;
inline constexpr TRequestCode REQUEST_GETBLOB = 670;
inline constexpr TRequestCode REQUEST_PUTBLOB = 680;
inline constexpr TRequestCode REQUEST_TRUNCATEBLOB = 690;
inline constexpr TRequestCode REQUEST_GETBLOBSIZE = 700;
inline constexpr TRequestCode REQUEST_TEXTINDEXPARAMS = 710;
inline constexpr TRequestCode REQUEST_ADDEXPRFILTER = 720;
inline constexpr TRequestCode REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr TRequestCode REQUEST_DROPFILTER = 740;
inline constexpr TRequestCode REQUEST_ACTIVATEFILTER = 750;
inline constexpr TRequestCode REQUEST_DEACTIVATEFILTER = 760;
inline constexpr TRequestCode REQUEST_GETFILTEROPTIMIZELEVEL = 770;
inline constexpr TRequestCode REQUEST_CALLBACKRESPONSE = 780;
inline constexpr TRequestCode REQUEST_CREATESTMT = 790;
inline constexpr TRequestCode REQUEST_PREPARESTMT = 800;
inline constexpr TRequestCode REQUEST_EXECUTESTMT = 810;
inline constexpr TRequestCode REQUEST_FREESTMT = 820;
inline constexpr TRequestCode REQUEST_SAVERESULT = 830;
inline constexpr TRequestCode REQUEST_MODIFYUSERPASSWORD = 840;
inline constexpr TRequestCode REQUEST_GETUSERNAMES = 850;
inline constexpr TRequestCode REQUEST_ADDUSER = 860;
inline constexpr TRequestCode REQUEST_MODIFYUSER = 870;
inline constexpr TRequestCode REQUEST_DELETEUSER = 880;
inline constexpr TRequestCode REQUEST_GETUSER = 890;
inline constexpr TRequestCode REQUEST_GETDBNAMES = 900;
inline constexpr TRequestCode REQUEST_GETPROCNAMES = 901;
inline constexpr TRequestCode REQUEST_ADDDB = 910;
inline constexpr TRequestCode REQUEST_ADDPROC = 911;
inline constexpr TRequestCode REQUEST_MODIFYDB = 920;
inline constexpr TRequestCode REQUEST_MODIFYPROC = 921;
inline constexpr TRequestCode REQUEST_DELETEDB = 930;
inline constexpr TRequestCode REQUEST_DELETEPROC = 931;
inline constexpr TRequestCode REQUEST_GETDB = 940;
inline constexpr TRequestCode REQUEST_GETPROC = 941;
inline constexpr TRequestCode REQUEST_GETDBUSERNAMES = 950;
inline constexpr TRequestCode REQUEST_GETPROCUSERNAMES = 951;
inline constexpr TRequestCode REQUEST_ADDDBUSER = 960;
inline constexpr TRequestCode REQUEST_ADDPROCUSER = 961;
inline constexpr TRequestCode REQUEST_MODIFYDBUSER = 970;
inline constexpr TRequestCode REQUEST_MODIFYPROCUSER = 971;
inline constexpr TRequestCode REQUEST_DELETEDBUSER = 980;
inline constexpr TRequestCode REQUEST_DELETEPROCUSER = 981;
inline constexpr TRequestCode REQUEST_GETDBUSER = 990;
inline constexpr TRequestCode REQUEST_GETPROCUSER = 991;
inline constexpr TRequestCode REQUEST_GETEVENTNAMES = 1000;
inline constexpr TRequestCode REQUEST_ADDEVENT = 1010;
inline constexpr TRequestCode REQUEST_MODIFYEVENT = 1020;
inline constexpr TRequestCode REQUEST_DELETEEVENT = 1030;
inline constexpr TRequestCode REQUEST_GETEVENT = 1040;
inline constexpr TRequestCode REQUEST_MODIFYCONFIG = 1050;
inline constexpr TRequestCode REQUEST_GETCONFIG = 1060;
inline constexpr TRequestCode REQUEST_GETLOGCOUNT = 1070;
inline constexpr TRequestCode REQUEST_GETLOGRECORD = 1080;
inline constexpr TRequestCode REQUEST_GETSERVERNAME = 1090;
inline constexpr TRequestCode REQUEST_GETSERVERDESC = 1100;
inline constexpr TRequestCode REQUEST_STARTSERVER = 1110;
inline constexpr TRequestCode REQUEST_STOPSERVER = 1120;
inline constexpr TRequestCode REQUEST_GETUPTIME = 1130;
inline constexpr TRequestCode REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr TRequestCode REQUEST_GETMAINPORT = 1150;
inline constexpr TRequestCode REQUEST_GETADMINPORT = 1160;
inline constexpr TRequestCode REQUEST_GETMAINADDRESS = 1170;
inline constexpr TRequestCode REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr TRequestCode REQUEST_GETADMINADDRESS = 1180;
inline constexpr TRequestCode REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr TRequestCode REQUEST_GETSESSIONS = 1190;
inline constexpr TRequestCode REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr TRequestCode REQUEST_GETSESSIONINFO = 1210;
inline constexpr TRequestCode REQUEST_DISCONNECTSESSION = 1220;
inline constexpr TRequestCode REQUEST_REMOVESESSION = 1230;
inline constexpr TRequestCode REQUEST_GETDATETIME = 1240;
inline constexpr TRequestCode REQUEST_GETUTCDATETIME = 1250;
inline constexpr TRequestCode REQUEST_PROCEDURE = 1251;
inline constexpr TRequestCode REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr TRequestCode REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr TRequestCode REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr TRequestCode REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr TRequestCode REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr TRequestCode REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr TRequestCode REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr TRequestCode REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr TRequestCode REQUEST_UPDATERECORDBLOCK = 1350;
inline constexpr TRequestCode REQUEST_DELETERECORDBLOCK = 1360;

// The name of `code` ("REQUEST_PING" for 1), the empty text for a code
// without a name. REQUEST_MODIFYUSERPASSWORD (840) translates to the empty
// text: traces of that request have always carried no name.
std::string RequestCodeName(TRequestCode code);

}  // namespace vedrix

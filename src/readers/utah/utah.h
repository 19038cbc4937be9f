// Family folder readers/utah/: Utah Scientific routers, serial (utaha) and RCP-3 over TCP
// (utahe).
#pragma once

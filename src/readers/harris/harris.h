// Family folder readers/harris/: Leitch and Harris routers, the Leitch terminal protocol on a
// serial line (leitcha) and over Telnet (harrise), and the Harris LRC (hlrce).
#pragma once

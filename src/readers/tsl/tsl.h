// Family folder readers/tsl/: the TSL switcher tally readers, 3.1/4.0 (tslswr, tslswr31) and
// 5.0 (tsl5swr), on the framework of tslswr.
#pragma once

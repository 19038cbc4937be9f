// Family folder readers/bts/: BTS and Philips routers and switchers, the BCS-3000/Jupiter and
// Mars (bcs) and the MPK panel bus of the DD35, Kayak and Saturn (mpkdd35, mpk3040, swracos).
#pragma once

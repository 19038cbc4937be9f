// Family folder readers/routers/: routers of a maker with one reader, the Blackmagic Videohub,
// Datatek D-2800, Talia EOS-2000, Stage Tec Nexus, VD6464, VikinX and the Ember+ router model.
#pragma once

// The translation unit that the shared precompiled headers are built with;
// nothing links it.

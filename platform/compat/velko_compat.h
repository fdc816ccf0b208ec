// Shared definitions for the C interfaces of the suite's libraries.
#pragma once

// The libraries' C interfaces were first written for a platform with a
// separate calling convention for exported functions and callbacks. On this
// platform there is one convention, so the marker is empty; it stays in the
// declarations so that they read the same everywhere.
#ifndef STDCALL
#define STDCALL
#endif

// Marks a function that a shared library exports.
#ifndef VELKO_EXPORT
#define VELKO_EXPORT __attribute__((visibility("default")))
#endif

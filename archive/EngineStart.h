// What a program that extracts with the engine sets up once at its start, before any other
// thread runs: a write beyond the file size limit fails its entry like a full disk (SIGXFSZ
// ignored), and a program ended by a signal removes the files in the making first.
#pragma once

namespace archive {

void StartEngine();

}  // namespace archive

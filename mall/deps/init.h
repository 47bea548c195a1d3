// Start-up of the program's packages, run once as the first step of `main`.
#pragma once

namespace mallsvc::deps {

// Sets every package up once, on the main thread, each after the packages it
// uses (message catalogues, metrics families, message types, tables of codes
// and the like). Reads no configuration and writes nothing to the levelled
// log. A failure throws Panic, which `main` turns into the fatal exit.
void InitPackages();

}  // namespace mallsvc::deps

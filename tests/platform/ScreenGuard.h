// Puts the screen library stand-in, its event-file variable and standard input back as a test
// found them.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ScreenInspect.h"

namespace screenguard {

// Unsets an environment variable while it lives; then gives it back its value, or its absence.
class VariableGuard {
 public:
  explicit VariableGuard(const char *variable) : name(variable) {
    const char *value = getenv(name);
    wasset = value != nullptr;
    if (wasset) old = value;
    unsetenv(name);
  }
  ~VariableGuard() {
    if (wasset)
      setenv(name, old.c_str(), 1);
    else
      unsetenv(name);
  }
  VariableGuard(const VariableGuard &) = delete;
  VariableGuard &operator=(const VariableGuard &) = delete;

 private:
  const char *name;
  bool wasset = false;
  std::string old;
};

// Holds descriptor 0 while it lives and puts it back afterwards, with the
// end-of-file and error marks of stdin cleared, so that a test may close or
// replace standard input.
class StandardInputGuard {
 public:
  StandardInputGuard() : saved(dup(0)) {}
  ~StandardInputGuard() {
    if (saved >= 0) {
      dup2(saved, 0);
      close(saved);
    } else {
      close(0);
    }
    clearerr(stdin);
  }
  StandardInputGuard(const StandardInputGuard &) = delete;
  StandardInputGuard &operator=(const StandardInputGuard &) = delete;

 private:
  int saved;
};

// The screen library as the process starts with it (white 600 x 800 images,
// no font, no open menu, orientation 0) and TESS_EVENT_FILE unset, for the
// life of the object, and standard input restored at its end. A fixture
// holds one as a member, so that each test starts and leaves things so.
class ScreenGuard {
 public:
  ScreenGuard() { screeninspect::reset(); }
  ~ScreenGuard() { screeninspect::reset(); }
  ScreenGuard(const ScreenGuard &) = delete;
  ScreenGuard &operator=(const ScreenGuard &) = delete;

 private:
  VariableGuard eventfile{"TESS_EVENT_FILE"};
  StandardInputGuard input;
};

}  // namespace screenguard

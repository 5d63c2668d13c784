// Unit tests of routines that report on standard error.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>

// Runs fn with standard error sent into a pipe and returns what it wrote.
template <class F>
std::string capture_stderr(F fn) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(2);
  dup2(p[1], 2);
  close(p[1]);
  fn();
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(p[0]);
  return out;
}

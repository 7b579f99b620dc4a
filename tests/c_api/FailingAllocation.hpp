#pragma once

// The C interface tests' replacement of operator new (defined once, in
// config_views_test.cpp): every operator new of the calling thread is
// counted, and the one whose index is failAt (-1: none) throws
// std::bad_alloc once. Other threads are unaffected.

namespace pelix::test::allocation {

extern thread_local long count;
extern thread_local long failAt;

}  // namespace pelix::test::allocation

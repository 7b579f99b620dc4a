#pragma once

// A replacement of operator new for the executables that link
// FailingAllocation.cpp (one definition per executable): every operator new
// of the calling thread is counted, and the one whose index is failAt (-1:
// none) throws std::bad_alloc once. Other threads are unaffected.

namespace pelix::test::allocation {

extern thread_local long count;
extern thread_local long failAt;

// For the test's own work inside a counted stretch (a peer's stream, a
// table's functions): its allocations neither fail nor count.
class Unfailing {
  public:
    Unfailing() : count_(count), failAt_(failAt) { failAt = -1; }
    ~Unfailing() {
        count = count_;
        failAt = failAt_;
    }
    Unfailing(const Unfailing&) = delete;
    Unfailing& operator=(const Unfailing&) = delete;

  private:
    long count_;
    long failAt_;
};

}  // namespace pelix::test::allocation

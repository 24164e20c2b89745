// The handle table behind TSafeObject: live handles are found with their
// type and session, destroyed ones and foreign ones are not, and handles are
// never handed out twice while their objects live, also under concurrent
// creation.
#include "engine/lib/safe_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace vedrix {
namespace {

// Exercises handle registration through two minimal TSafeObject subclasses: lookup by type and
// session, lookup after destruction, and creation from several threads. Each subclass hands its
// THandleType to the base constructor, a cursor also the handle of a session, and is from then on
// looked up by the value of Handle(). IsObject gives a yes or no, while Find and FindObject give a
// pointer or null, which the tests compare with the objects they own.
class TestSession : public TSafeObject {
 public:
  static constexpr THandleType kHandleType = THandleType::Session;
  TestSession() : TSafeObject(kHandleType) {}
};

// The value member lies beyond the base class, so reading 42 through the pointer from Find shows
// that it leads to a whole TestCursor.
class TestCursor : public TSafeObject {
 public:
  static constexpr THandleType kHandleType = THandleType::Cursor;
  explicit TestCursor(THandle session) : TSafeObject(kHandleType, session) {}
  int value = 42;
};

TEST(SafeObjectTest, FindsLiveHandlesOfTheRightTypeAndSession) {
  TestSession session, otherSession;
  // Declared after both sessions and so destroyed before them: its session handle stays live for
  // the cursor's whole life.
  TestCursor cursor(session.Handle());

  EXPECT_NE(cursor.Handle(), kNoHandle);
  EXPECT_TRUE(TSafeObject::IsObject(cursor.Handle(), THandleType::Cursor));
  EXPECT_TRUE(TSafeObject::IsObject(cursor.Handle(), THandleType::Cursor, session.Handle()));
  EXPECT_EQ(TSafeObject::Find<TestCursor>(cursor.Handle()), &cursor);
  EXPECT_EQ(TSafeObject::Find<TestCursor>(cursor.Handle(), session.Handle())->value, 42);
  EXPECT_EQ(TSafeObject::Find<TestSession>(session.Handle()), &session);

  // Wrong type, other session, no handle.
  EXPECT_FALSE(TSafeObject::IsObject(cursor.Handle(), THandleType::Directory));
  EXPECT_FALSE(TSafeObject::IsObject(cursor.Handle(), THandleType::Session));
  EXPECT_EQ(TSafeObject::Find<TestSession>(cursor.Handle()), nullptr);
  EXPECT_FALSE(TSafeObject::IsObject(cursor.Handle(), THandleType::Cursor, otherSession.Handle()));
  EXPECT_EQ(TSafeObject::Find<TestCursor>(cursor.Handle(), otherSession.Handle()), nullptr);
  EXPECT_FALSE(TSafeObject::IsObject(kNoHandle, THandleType::Cursor));
  // Two equal empty values, handle and session, must not count as a match.
  EXPECT_FALSE(TSafeObject::IsObject(kNoHandle, THandleType::Session, kNoHandle));
}

TEST(SafeObjectTest, DestroyedHandlesStayInvalid) {
  auto cursor = std::make_unique<TestCursor>(kNoHandle);
  // The handle is copied first because Handle() cannot be called once reset() has destroyed the
  // object.
  const THandle handle = cursor->Handle();
  cursor.reset();
  EXPECT_FALSE(TSafeObject::IsObject(handle, THandleType::Cursor));
  EXPECT_EQ(TSafeObject::FindObject(handle, THandleType::Cursor), nullptr);

  // New objects get other handles; the old one remains invalid.
  std::vector<std::unique_ptr<TestCursor>> more;
  for (int i = 0; i < 100; ++i) {
    more.push_back(std::make_unique<TestCursor>(kNoHandle));
    EXPECT_NE(more.back()->Handle(), handle);
  }
  // Asked again because 100 registrations may since have reused whatever room the old object left
  // in the table.
  EXPECT_FALSE(TSafeObject::IsObject(handle, THandleType::Cursor));
}

TEST(SafeObjectTest, ConcurrentCreationGivesDistinctHandles) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Sized before the threads start: each thread appends to its own seen[t] only, so no lock is
  // needed, and the lists are read after the joins.
  std::vector<std::vector<THandle>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<TestCursor>> alive;
      for (int i = 0; i < kPerThread; ++i) {
        alive.push_back(std::make_unique<TestCursor>(kNoHandle));
        seen[t].push_back(alive.back()->Handle());
        // Each thread finds its own objects while the others register.
        if (TSafeObject::Find<TestCursor>(alive.back()->Handle()) != alive.back().get())
          seen[t].push_back(kNoHandle);
        // Mixes destruction into the registrations: i = 0, 3, ..., 1998 drops the oldest object,
        // 667 of the 2000, and the other 1333 live until the lambda ends.
        if (i % 3 == 0) alive.erase(alive.begin());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<THandle> all;
  for (const auto& handles : seen) {
    for (THandle handle : handles) {
      // Also catches a failed lookup, for which the thread pushed kNoHandle as a marker.
      EXPECT_NE(handle, kNoHandle);
      // Handles of objects already erased are in the lists too, so this asks for more than
      // distinct handles among live objects.
      EXPECT_TRUE(all.insert(handle).second) << "handle " << handle << " given twice";
    }
  }
}

}  // namespace
}  // namespace vedrix

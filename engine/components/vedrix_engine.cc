/*
 * Keeps the one live TVEDRIXGlobals behind an atomic pointer and, inside it, the counted engine
 * instance. Engine components reach both through that pointer when they are built, used and
 * destroyed. Sessions that OpenSession has to create are stored in the globals and are freed
 * before the engine.
 */
#include "engine/components/vedrix_engine.h"

#include <atomic>

#include "engine/components/component_messages.h"
#include "engine/components/session.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

std::atomic<TVEDRIXGlobals*> g_globals{nullptr};

}  // namespace

// ---- TVEDRIXEngine -----------------------------------------------------------------

TVEDRIXEngine::TVEDRIXEngine() {
  TVEDRIXGlobals& globals = TVEDRIXGlobals::Current();
  if (!globals.instance_) globals.instance_ = std::make_unique<TVEDRIXEngineInstance>();
  ++globals.engine_count_;
}

TVEDRIXEngine::~TVEDRIXEngine() {
  TVEDRIXGlobals* globals = g_globals.load();
  if (globals == nullptr) return;
  if (--globals->engine_count_ == 0) globals->instance_.reset();
}

TVEDRIXEngineInstance& TVEDRIXEngine::Instance() const {
  return TVEDRIXGlobals::Current().EngineInstance();
}

TVEDRIXSession* TVEDRIXEngine::OpenSession(const std::string& name) const {
  TVEDRIXSession* session = FindSession(name);
  if (session == nullptr) {
    TVEDRIXGlobals& globals = TVEDRIXGlobals::Current();
    // Each session has its own heap object, so pointers handed out earlier stay valid when the
    // vector grows.
    globals.opened_sessions_.push_back(std::make_unique<TVEDRIXSession>(name));
    session = globals.opened_sessions_.back().get();
  }
  session->SetActive(true);
  return session;
}

// ---- TVEDRIXGlobals ---------------------------------------------------------------

TVEDRIXGlobals::TVEDRIXGlobals() {
  TVEDRIXGlobals* expected = nullptr;
  // Published before the members are built, because the TVEDRIXEngine constructor below already
  // calls Current().
  if (!g_globals.compare_exchange_strong(expected, this)) DatabaseError(SGlobalsExist);
  try {
    engine_ = std::make_unique<TVEDRIXEngine>();
    session_ = std::make_unique<TVEDRIXSession>("Default");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the parts are freed here. The
    // pointer is cleared last because ~TVEDRIXEngine needs it to lower the count.
    session_.reset();
    engine_.reset();
    instance_.reset();
    g_globals.store(nullptr);
    throw;
  }
}

TVEDRIXGlobals::~TVEDRIXGlobals() {
  if (instance_) {
    try {
      instance_->SetActive(false);
    } catch (...) {
      // The instance's destructor stops the engine core regardless.
    }
  }
  opened_sessions_.clear();
  session_.reset();
  engine_.reset();
  // Frees the instance even if other engine components still count it; while no globals exist,
  // their destructors return early.
  instance_.reset();
  g_globals.store(nullptr);
}

TVEDRIXGlobals& TVEDRIXGlobals::Current() {
  TVEDRIXGlobals* globals = g_globals.load();
  if (globals == nullptr) DatabaseError(SGlobalsMissing);
  return *globals;
}

bool TVEDRIXGlobals::Exists() { return g_globals.load() != nullptr; }

TVEDRIXEngineInstance& TVEDRIXGlobals::EngineInstance() {
  if (!instance_) DatabaseError(SGlobalsMissing);
  return *instance_;
}

}  // namespace vedrix

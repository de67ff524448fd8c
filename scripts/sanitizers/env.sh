# Shared by scripts/sanitize.sh and scripts/fuzz.sh (sourced): the sanitizer
# builds' configuration and the run-time options of the sanitizers.

# Every finding ends the program with a failure; reports name our source
# lines. Suppressions (each with its reason) are for third-party code only.
_supp="$root/scripts/sanitizers"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$_supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$_supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$_supp/tsan.supp"

# portal_sanitizer_configure DIR [thread]: the build without widgets in DIR,
# with clang, ASan+UBSan and libFuzzer's coverage; with "thread", with the
# default compiler and ThreadSanitizer. PORTAL_WERROR=ON|OFF (CI sets ON)
# turns warnings in our code into errors, or back; PORTAL_UNITY_BATCH=N (CI:
# 32) compiles N sources to a unity batch. -O1 and line tables only:
# the reports still name each source line, and the build is cheaper.
portal_sanitizer_configure() {
  local dir=$1 kind=${2:-address}
  bash "$root/scripts/install-deps.sh"
  local shared=(-S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAL_UI_FREE=ON
    -DPORTAL_TEST_TIMEOUT=600 ${PORTAL_WERROR:+-DPORTAL_WERROR="$PORTAL_WERROR"}
    ${PORTAL_UNITY_BATCH:+-DPORTAL_UNITY_BATCH="$PORTAL_UNITY_BATCH"})
  if [ "$kind" = thread ]; then
    cmake "${shared[@]}" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DPORTAL_SANITIZE=thread >/dev/null
  else
    CC=clang CXX=clang++ cmake "${shared[@]}" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DPORTAL_SANITIZE=address,undefined -DPORTAL_FUZZ=ON >/dev/null
  fi
}

# portal_sanitizer_build DIR [TARGET...]: builds the targets (default all).
# The build's own tools (artwork, sound) are instrumented too and run in the
# build; their leaks at exit and Qt's are no finding of a test.
portal_sanitizer_build() {
  local dir=$1
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  ASAN_OPTIONS="${ASAN_OPTIONS}:detect_leaks=0" TSAN_OPTIONS="report_bugs=0" \
    cmake --build "$dir" --parallel "${JOBS:-$(nproc)}" "${targets[@]}"
}

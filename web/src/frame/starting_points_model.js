// The built-in starting points the presets menu offers at its end: not loaded, loading, or the
// program's list; after a failed load no new attempt starts before the retry time.
export const STARTING_POINTS_RETRY_MS = 5000;

export function starting_points_initial() {
  return { list: null, loading: false, retry_at: 0 };
}

// Whether a load starts at `now`: never once the list is here or while one runs.
export function starting_points_due(state, now) {
  return state.list === null && !state.loading && now >= state.retry_at;
}

export function starting_points_started(state) {
  return { ...state, loading: true };
}

// A load ended at `now` with the program's answer, or null when it failed; an answer that is no
// list counts as a failure.
export function starting_points_ended(state, now, answer) {
  if (Array.isArray(answer)) return { list: answer, loading: false, retry_at: 0 };
  return { list: null, loading: false, retry_at: now + STARTING_POINTS_RETRY_MS };
}

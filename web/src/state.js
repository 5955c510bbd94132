// The page's one global state object.
export const page_state = {
  page: 'edit',
  sheet: null,
  connection: null,
  config: null,
  notice: null,
  busy: false,
  library: null,
};

import '@fontsource-variable/instrument-sans';
import '../styles/main.css';
import { backend, inside_application } from './backend.js';
import { page_state } from './state.js';
import { page_text } from './texts.js';

document.documentElement.lang = 'en';

const app = document.getElementById('app');
if (!app) throw new Error('#app not found');

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function redraw() {
  const root = el('main', 'page');
  root.append(el('h1', 'page-title', page_text('app.title')));
  const section = el('section', 'library');
  section.append(el('h2', null, page_text('library.title')));
  if (page_state.library === null) {
    section.append(el('p', 'muted', page_text('library.loading')));
  } else if (page_state.library instanceof Error) {
    section.append(el('p', 'error', page_state.library.message));
  } else {
    const list = el('ul', 'library-list');
    for (const t of page_state.library) {
      const item = el('li', 'library-item');
      item.dataset.id = t.id;
      item.append(el('strong', null, t.name), el('span', 'muted', t.description));
      list.append(item);
    }
    section.append(list);
  }
  root.append(section);
  app.replaceChildren(root);
}

redraw();
if (inside_application) {
  backend
    .presetLibraryList()
    .then((list) => {
      page_state.library = list;
    })
    .catch((e) => {
      page_state.library = e;
    })
    .finally(redraw);
}

// The connection tab's integration: whether the masters are published on the
// broker for other systems, under which topic root, and the prefix under
// which Home Assistant discovers them.
import { api } from './api.js';
import { $, $$, bindCheck, isChecked, setCheck, toast, withButton } from './dom.js';

let defaultRoot = ''; // the service's root for an empty one; it follows the broker's login

function renderTopics() {
  const root = $('#iRoot').value.trim() || defaultRoot;
  for (const code of $$('#integrationPanel [data-topic]')) code.textContent = `${root}/${code.dataset.topic}`;
}

function showDefaultRoot(integration) {
  defaultRoot = integration.defaultTopicRoot ?? '';
  $('#iRoot').placeholder = defaultRoot;
  renderTopics();
}

function render(integration) {
  setCheck($('#iEnabled'), Boolean(integration.enabled));
  $('#iRoot').value = integration.topicRoot ?? '';
  $('#iPrefix').value = integration.discoveryPrefix ?? '';
  showDefaultRoot(integration);
}

async function read(apply) {
  try {
    apply(await api('/api/integration'));
  } catch (err) {
    toast(`Не удалось загрузить параметры интеграции: ${err.message}`, 'err');
  }
}

export const loadIntegration = () => read(render);

// A new broker login moves the default root only: whatever is typed here and
// not yet saved stays.
export const followBrokerLogin = () => read(showDefaultRoot);

function save() {
  return withButton($('#btnSaveIntegration'), async () => {
    const body = {
      enabled: isChecked($('#iEnabled')),
      topicRoot: $('#iRoot').value.trim(),
      discoveryPrefix: $('#iPrefix').value.trim(),
    };
    render(await api('/api/integration', 'POST', body));
    toast('Интеграция сохранена', 'ok');
  });
}

export function bindIntegration() {
  bindCheck($('#iEnabled'));
  $('#iRoot').addEventListener('input', renderTopics);
  $('#btnSaveIntegration').addEventListener('click', save);
}

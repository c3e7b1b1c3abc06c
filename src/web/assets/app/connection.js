// The connection tab: the broker's settings.
import { api } from './api.js';
import { $, bindCheck, choose, isChecked, setCheck, toast, withButton } from './dom.js';
import { followBrokerLogin } from './integration.js';
import { applyFreshSnapshot } from './snapshot.js';
import { S } from './state.js';
import { wholeNumber } from './values.js';

const DEFAULT_LOGIN = 'QZV000338';
export const CONFIG_TOPIC_SUFFIX = '/v1/client/configs/controllers';

export function renderMqttForm() {
  const mqtt = S.mqtt;
  $('#mHost').value = mqtt.host ?? '';
  $('#mLogin').value = mqtt.login ?? '';
  $('#mClient').value = mqtt.clientId ?? '';
  $('#mPort').value = mqtt.port || 1883;
  $('#mKeep').value = mqtt.keepAlive || 30;
  const version = mqtt.version === '3.1.1' ? '3.1.1' : '5.0';
  choose($('#mVersion'), (b) => b.dataset.value === version);
  setCheck($('#mTls'), Boolean(mqtt.tls));
  $('#mPass').placeholder = mqtt.hasPassword ? '•••••••• (сохранён)' : 'пароль брокера';
  $('#cfgPath').textContent = S.configPath ? `Конфигурация: ${S.configPath}` : '';
  updateTopicSample();
}

function updateTopicSample() {
  const login = $('#mLogin').value.trim() || DEFAULT_LOGIN;
  const topic = login + CONFIG_TOPIC_SUFFIX;
  $('#loginSample').textContent = login;
  $('#topicSample').textContent = topic;
  $('#topicSample2').textContent = S.configTopic || topic;
}

function saveBroker() {
  return withButton($('#btnConnect'), async () => {
    const body = {
      host: $('#mHost').value.trim(),
      port: wholeNumber($('#mPort').value) || 1883,
      login: $('#mLogin').value.trim(),
      password: $('#mPass').value,
      clientId: $('#mClient').value.trim(),
      keepAlive: wholeNumber($('#mKeep').value) || 30,
      tls: isChecked($('#mTls')),
      version: $('#mVersion .active')?.dataset.value || '5.0',
    };
    await applyFreshSnapshot(() => api('/api/mqtt', 'POST', body));
    $('#mPass').value = '';
    toast('Параметры сохранены, идёт подключение…', 'ok');
    followBrokerLogin();
  });
}

export function bindConnection() {
  bindCheck($('#mTls'));
  $('#mVersion').addEventListener('click', (ev) => {
    const button = ev.target.closest('button');
    if (button) choose($('#mVersion'), (b) => b === button);
  });
  $('#mLogin').addEventListener('input', updateTopicSample);
  $('#btnConnect').addEventListener('click', saveBroker);
}

// The master editor: a draft of one master in S.editor, its triggers picked
// from the inputs, its loads bound in order and its schedule, saved whole.
import { api } from './api.js';
import { absentDevice, fillChipList, triggerChipHTML } from './chips.js';
import { $, bindCheck, choose, isChecked, setCheck, toast, withButton } from './dom.js';
import { endDrag } from './drag.js';
import { MODE_LABEL, MODE_NOTE } from './modes.js';
import { bindSchedule, renderSchedule, scheduleBody, scheduleDraft } from './schedule.js';
import { deviceById, S } from './state.js';
import { list, lookup, wholeNumber } from './values.js';
import { redraw } from './views.js';

export function openEditor(master) {
  const m = master ?? {};
  S.editor = {
    id: m.id ?? '',
    name: m.name ?? '',
    mode: m.mode || 'toggle',
    enabled: m.enabled !== false,
    debounceMs: m.debounceMs || 300,
    stepMs: m.stepMs ?? 0,
    edge: m.edge || 'rising',
    triggers: new Set(list(m.triggers)),
    loads: [...list(m.loads)],
    schedule: scheduleDraft(m),
  };
  const editor = S.editor;
  $('#editorTitle').textContent = master ? `Мастер-выключатель: ${editor.name}` : 'Новый мастер-выключатель';
  $('#eName').value = editor.name;
  $('#eDebounce').value = editor.debounceMs;
  $('#eStep').value = editor.stepMs;
  setCheck($('#eEnabled'), editor.enabled);
  chooseMode(editor.mode);
  $('#btnDeleteMaster').hidden = !master;
  $('#mastersList').hidden = true;
  $('#masterEditor').hidden = false;
  renderEditor();
  renderSchedule();
  window.scrollTo({ top: 0, behavior: 'smooth' });
}

function closeEditor() {
  endDrag();
  S.editor = null;
  $('#masterEditor').hidden = true;
  $('#mastersList').hidden = false;
}

function chooseMode(mode) {
  S.editor.mode = mode;
  choose($('#eMode'), (b) => b.dataset.mode === mode);
  updateModeNote();
}

function updateModeNote() {
  $('#modeNote').innerHTML = lookup(MODE_NOTE, S.editor.mode) ?? '';
}

export function renderEditor() {
  const editor = S.editor;
  if (!editor) return;
  const inputs = S.devices.filter((d) => !d.controllable);
  $('#eTriggers').innerHTML = inputs.length
    ? inputs.map((d) => triggerChipHTML(d, editor.triggers.has(d.id))).join('')
    : '<span class="muted small">Дискретных входов в конфигурации контроллера не найдено.</span>';
  const available = S.devices.filter((d) => d.controllable && !editor.loads.includes(d.id));
  const bound = editor.loads.map((id) => deviceById(id) ?? absentDevice(id));
  fillChipList('avail', available, 'Все управляемые устройства уже привязаны');
  fillChipList('bound', bound, 'Перетащите устройства сюда');
}

function onTriggerChipClick(ev) {
  const chip = ev.target.closest('.trigger-chip');
  if (!chip || !S.editor) return;
  const triggers = S.editor.triggers;
  const id = chip.dataset.id;
  if (triggers.has(id)) triggers.delete(id);
  else triggers.add(id);
  chip.classList.toggle('selected', triggers.has(id));
}

function onChipDoubleClick(ev) {
  const chip = ev.target.closest('.chip');
  if (!chip || !S.editor) return;
  moveDevice(chip.dataset.id, chip.dataset.zone === 'bound' ? 'avail' : 'bound');
}

// Binds a device at `at` in the bound list (the end unless told) or unbinds it.
export function moveDevice(id, zone, at = S.editor.loads.length) {
  const loads = S.editor.loads;
  const current = loads.indexOf(id);
  if (zone === 'bound') {
    if (current >= 0) {
      if (at > current) at -= 1;
      loads.splice(current, 1);
    }
    loads.splice(Math.min(at, loads.length), 0, id);
  } else if (current >= 0) {
    loads.splice(current, 1);
  }
  renderEditor();
}

function bindAll() {
  const editor = S.editor;
  const added = S.devices.filter((d) => d.controllable && !editor.loads.includes(d.id)).map((d) => d.id);
  editor.loads.push(...added);
  renderEditor();
  toast(added.length ? `Добавлено устройств: ${added.length}` : 'Все устройства уже привязаны');
}

function unbindAll() {
  const editor = S.editor;
  const removed = editor.loads.length;
  if (!removed) {
    toast('Список привязанных пуст');
    return;
  }
  editor.loads = [];
  renderEditor();
  toast(`Убрано устройств: ${removed}`);
}

// The button stays disabled while the request runs: a second click would
// otherwise save a new master twice.
async function saveMaster() {
  const editor = S.editor;
  const body = {
    id: editor.id,
    name: $('#eName').value.trim(),
    enabled: isChecked($('#eEnabled')),
    mode: editor.mode,
    edge: editor.edge,
    debounceMs: wholeNumber($('#eDebounce').value) || 300,
    stepMs: Math.max(0, wholeNumber($('#eStep').value) || 0),
    triggers: [...editor.triggers],
    loads: [...editor.loads],
    schedule: scheduleBody(),
  };
  if (!body.name) {
    toast('Укажите название мастер-выключателя', 'err');
    return;
  }
  if (!body.loads.length) {
    toast('Перетащите хотя бы одно устройство в правое окно', 'err');
    return;
  }
  await withButton($('#btnSaveMaster'), async () => {
    S.masters = list(await api('/api/masters', 'POST', body));
    redraw('masters');
    closeEditor();
    toast('Мастер-выключатель сохранён', 'ok');
  });
}

async function deleteMaster() {
  const editor = S.editor;
  if (!confirm(`Удалить мастер-выключатель «${editor.name}»?`)) return;
  try {
    S.masters = list(await api('/api/masters/delete', 'POST', { id: editor.id }));
    redraw('masters');
    closeEditor();
    toast('Мастер-выключатель удалён', 'ok');
  } catch (err) {
    toast(err.message, 'err');
  }
}

export function bindEditor() {
  bindCheck($('#eEnabled'));
  $('#eMode').innerHTML = Object.entries(MODE_LABEL)
    .map(([mode, label]) => `<button type="button" data-mode="${mode}">${label}</button>`)
    .join('');
  $('#eMode').addEventListener('click', (ev) => {
    const button = ev.target.closest('button');
    if (button && S.editor) chooseMode(button.dataset.mode);
  });
  $('#eTriggers').addEventListener('click', onTriggerChipClick);
  $('#masterEditor .binder').addEventListener('dblclick', onChipDoubleClick);
  $('#btnAllRight').addEventListener('click', bindAll);
  $('#btnAllLeft').addEventListener('click', unbindAll);
  $('#btnSaveMaster').addEventListener('click', saveMaster);
  $('#btnCancelMaster').addEventListener('click', closeEditor);
  $('#btnDeleteMaster').addEventListener('click', deleteMaster);
  bindSchedule();
}

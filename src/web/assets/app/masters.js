// The masters tab: a card per master with its live figures, its triggers,
// its remembered scene, its next scheduled firing and buttons to fire it.
import { api } from './api.js';
import { $, withButton } from './dom.js';
import { openEditor } from './editor.js';
import { esc } from './markup.js';
import { modeLabel } from './modes.js';
import { deviceById, isOn, S } from './state.js';
import { list } from './values.js';
import { weekdayShort } from './weekdays.js';

let fadeInTimer = 0;

// A firing sends a card dozens of times a second: the grid is rebuilt only
// when the list of masters changed, otherwise each card is updated in place.
export function renderMasters() {
  const grid = $('#masterGrid');
  $('#msCount').textContent = S.masters.length;
  if (!S.masters.length) {
    delete grid.dataset.ids;
    grid.innerHTML = `<div class="empty grid-wide"><div>Мастер-выключателей пока нет.</div>
      <div>Нажмите «Добавить мастер-выключатель», чтобы создать первый.</div></div>`;
    return;
  }
  const ids = S.masters.map((m) => m.id).join('|');
  if (grid.dataset.ids !== ids) {
    grid.innerHTML = S.masters.map(masterCardHTML).join('');
    grid.dataset.ids = ids;
    clearTimeout(fadeInTimer);
    fadeInTimer = setTimeout(() => {
      for (const card of grid.children) card.classList.remove('fade-in');
    }, 500);
  }
  S.masters.forEach((master, i) => updateMasterCard(grid.children[i], master));
}

// The frame of a card; updateMasterCard fills in its parts.
function masterCardHTML(master) {
  return `<article class="master-card fade-in" data-id="${esc(master.id)}">
    <div class="mc-head"><h3 data-part="name"></h3><span class="pill mode-pill" data-part="mode"></span></div>
    <div class="figures">
      <div class="figure"><b data-part="on"></b><span>включено</span></div>
      <div class="figure"><b data-part="total"></b><span>нагрузок</span></div>
      <div class="figure"><b data-part="triggerCount"></b><span>триггеров</span></div>
    </div>
    <div class="progress"><div class="track"><div class="fill"></div></div><div class="progress-label" data-part="progress"></div></div>
    <div class="mc-triggers"><div class="small-label">Триггеры</div><div data-part="triggers"></div></div>
    <div class="scene" data-part="scene"></div>
    <div class="mc-last" data-part="last"></div>
    <div class="mc-next" data-part="next"></div>
    <div class="mc-actions">
      <button type="button" class="btn small primary" data-fire="">Сработать</button>
      <button type="button" class="btn small" data-fire="on">Вкл. всё</button>
      <button type="button" class="btn small" data-fire="off">Выкл. всё</button>
      <button type="button" class="btn small edit" data-edit>Изменить</button>
    </div>
  </article>`;
}

function updateMasterCard(card, master) {
  const loadsOn = Number(master.loadsOn) || 0;
  const bar = progressState(master);
  card.classList.toggle('active', loadsOn > 0);
  card.classList.toggle('disabled', master.enabled === false);
  setPart(card, 'name', esc(master.name));
  setPart(card, 'mode', esc(modeLabel(master.mode)));
  setPart(card, 'on', esc(loadsOn));
  setPart(card, 'total', esc(master.loadsTotal ?? 0));
  setPart(card, 'triggerCount', esc(list(master.triggers).length));
  setPart(card, 'triggers', trigsHTML(master));
  setPart(card, 'scene', sceneHTML(master));
  setPart(card, 'last', lastHTML(master));
  setPart(card, 'next', nextHTML(master));
  setPart(card, 'progress', bar.label);
  part(card, 'scene').hidden = master.mode !== 'restore';
  part(card, 'next').hidden = !master.nextScheduled;
  part(card, 'on').classList.toggle('glow', loadsOn > 0);
  const progress = card.querySelector('.progress');
  progress.classList.toggle('grey', bar.grey);
  progress.classList.toggle('rest', bar.rest);
  progress.querySelector('.fill').style.width = `${bar.percent}%`;
}

const part = (card, name) => card.querySelector(`[data-part="${name}"]`);

// Replaces a part only when its markup changed, so that nothing under the
// pointer or in an animation is rebuilt needlessly.
function setPart(card, name, html) {
  const el = part(card, name);
  if (el.shownMarkup === html) return;
  el.innerHTML = html;
  el.shownMarkup = html;
}

function progressState(master) {
  const fire = master.lastFire;
  if (fire && fire.inProgress && fire.total > 0) {
    const off = fire.action === 'off';
    return {
      percent: Math.round((100 * fire.applied) / fire.total),
      grey: off,
      rest: false,
      label: `<span class="blink"></span>${off ? 'выключено' : 'включено'}: <b>${esc(fire.applied)}</b> из <b>${esc(fire.total)}</b>`,
    };
  }
  const on = Number(master.loadsOn) || 0;
  const total = Number(master.loadsTotal) || 0;
  return {
    percent: total > 0 ? Math.round((100 * on) / total) : 0,
    grey: false,
    rest: true,
    label: `включено: <b>${esc(on)}</b> из <b>${esc(total)}</b>${fire ? ` · последнее в ${esc(fire.time)}` : ''}`,
  };
}

function trigsHTML(master) {
  const ids = list(master.triggers);
  if (!ids.length) return '<div class="trigger none">не назначены</div>';
  return ids.map((id) => {
    const device = deviceById(id);
    const kind = !device ? ' missing' : isOn(device) ? ' on' : '';
    const name = device ? device.name : 'нет в конфигурации контроллера';
    return `<div class="trigger${kind}"><span class="trigger-name">${esc(name)}</span><code>${esc(id)}</code></div>`;
  }).join('');
}

function sceneHTML(master) {
  const ids = list(master.snapshot);
  if (!ids.length) return 'сцена ещё не запомнена — первое нажатие включит все';
  const names = ids.map((id) => deviceById(id)?.name ?? id).join(', ');
  return `В сцене запомнено: <b>${esc(ids.length)}</b><div class="scene-names" title="${esc(names)}">${esc(names)}</div>`;
}

function lastHTML(master) {
  const fire = master.lastFire;
  if (!fire) return 'Срабатываний ещё не было';
  const lead = fire.inProgress ? 'Идёт с ' : 'Последнее срабатывание: ';
  return `${lead}${esc(fire.time)} · источник ${esc(fire.source)}`;
}

// The service works out the next firing by its own clock and time zone,
// which need not be the browser's.
function nextHTML(master) {
  const next = master.nextScheduled;
  return next ? `следующее: <b>${esc(weekdayShort(next.day))} ${esc(next.at)}</b>` : '';
}

// Success shows nothing here: progress and result arrive as events.
function fireMaster(button, id, action) {
  return withButton(button, () => api('/api/masters/fire', 'POST', { id, action }));
}

function onMasterGridClick(ev) {
  const button = ev.target.closest('button');
  const card = button?.closest('.master-card');
  if (!card) return;
  if ('fire' in button.dataset) {
    fireMaster(button, card.dataset.id, button.dataset.fire);
    return;
  }
  const master = S.masters.find((m) => m.id === card.dataset.id);
  if ('edit' in button.dataset && master) openEditor(master);
}

export function bindMasters() {
  $('#masterGrid').addEventListener('click', onMasterGridClick);
  $('#btnAddMaster').addEventListener('click', () => openEditor(null));
}

// Entry point: the global stylesheet and the root layout.
import { mount } from 'svelte';
import './app.css';
import Layout from './routes/Layout.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app container');
export default mount(Layout, { target });
